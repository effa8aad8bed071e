# exportsTest.cmake: the shared object exports exactly the library's
# external interface, nothing of its internals.
#   cmake -DNM=nm -DLIBRARY=libtip810can.so -P exportsTest.cmake
cmake_minimum_required(VERSION 3.18)
include(${CMAKE_CURRENT_LIST_DIR}/symbols.cmake)

# one name a line
set(expected
  t810Create
  canOpen
  t810Status
  t810Initialise
  t810Shutdown
  canWrite
  canRead
  canMessage
  canMsgDelete
  canSignal
  canBusReset
  canBusStop
  canBusRestart
  canIoParse
  canSilenceErrors
  canTimerQ
  t810maxQueued
  t810recvCoalesceUs
  t810Report
  canTest
  canSend
  canDump
  canDumpStop
  canStats
  canServe
  canServeStop
  canServeStats
  drvTip810Registrar
  canServeRegistrar
  drvTip810
  pvar_drvet_drvTip810
  pvar_func_drvTip810Registrar
  pvar_func_canServeRegistrar
  pvar_int_canSilenceErrors
  pvar_int_t810maxQueued
  pvar_int_t810recvCoalesceUs
  pvar_dset_devAiCan
  pvar_dset_devAoCan
  pvar_dset_devBiCan
  pvar_dset_devBoCan
  pvar_dset_devMbbiCan
  pvar_dset_devMbboCan
  pvar_dset_devMbbiDirectCan
  pvar_dset_devMbboDirectCan
  pvar_dset_devSiWiener
  pvar_dset_devBiTip810
  pvar_dset_devMbbiTip810
  pvar_dset_devLiTip810
  pvar_dset_devAiTip810
)
list(SORT expected)

dynamic_symbols(${NM} ${LIBRARY} --defined-only exported)

set(missing ${expected})
list(REMOVE_ITEM missing ${exported})
set(unexpected ${exported})
list(REMOVE_ITEM unexpected ${expected})
if(missing OR unexpected)
  string(REPLACE ";" " " missing "${missing}")
  string(REPLACE ";" " " unexpected "${unexpected}")
  message(FATAL_ERROR "${LIBRARY}:\n  not exported: ${missing}\n  exported beyond the interface: ${unexpected}")
endif()
list(LENGTH exported count)
message(STATUS "${count} symbols exported, as expected")
