# platformTest.cmake: the shared object contains and needs nothing of the
# simulator. The carrier calls and the window accessors are left undefined,
# for the executable (an IOC with its carrier driver, a test with the
# simulator) to provide, and no simulator library is among its NEEDED.
#   cmake -DNM=nm -DREADELF=readelf -DLIBRARY=libtip810can.so
#         -DSIMULATOR=libcanSim.so -P platformTest.cmake
cmake_minimum_required(VERSION 3.18)
include(${CMAKE_CURRENT_LIST_DIR}/symbols.cmake)

set(platform
  ipmValidate
  ipmBaseAddr
  ipmIrqCmd
  ipmIntConnect
  t810WindowRead8
  t810WindowWrite8
  t810WindowRead16
  t810WindowWrite16
)

dynamic_symbols(${NM} ${LIBRARY} --undefined-only undefined)
set(resolvedInside ${platform})
list(REMOVE_ITEM resolvedInside ${undefined})
if(resolvedInside)
  string(REPLACE ";" " " resolvedInside "${resolvedInside}")
  message(FATAL_ERROR "${LIBRARY} does not leave these to the executable: ${resolvedInside}")
endif()

execute_process(COMMAND ${READELF} -d ${LIBRARY}
                OUTPUT_VARIABLE dynamic ERROR_VARIABLE error RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${LIBRARY} failed (${rc}): ${error}")
endif()
string(REPLACE "\n" ";" lines "${dynamic}")
set(needed "")
foreach(line IN LISTS lines)
  if(line MATCHES "\\(NEEDED\\).*\\[(.+)\\]")
    list(APPEND needed ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT needed)
  message(FATAL_ERROR "no NEEDED entries read from ${READELF} -d ${LIBRARY}:\n${dynamic}")
endif()
if(SIMULATOR IN_LIST needed)
  message(FATAL_ERROR "${LIBRARY} needs the simulator ${SIMULATOR}; NEEDED: ${needed}")
endif()
message(STATUS "NEEDED: ${needed}")
