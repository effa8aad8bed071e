# platformTest.cmake: the shared object contains and needs nothing of the
# simulator, and needs the framework's libraries it calls. The carrier
# calls and the window accessors are left undefined, for the executable
# (an IOC with its carrier driver, a test with the simulator) to provide;
# no simulator library is among its NEEDED, nor libatomic (the target has
# no 64-bit atomics: the driver must use none), nor any file by its path;
# every framework library that defines a name it uses is.
#   cmake -DNM=nm -DREADELF=readelf -DLIBRARY=libtip810can.so
#         -DSIMULATOR=libcanSim.so -DFRAMEWORK_DIR=<base>/lib/<arch>
#         -DFRAMEWORK_LIBS=Com,dbIoc,... -P platformTest.cmake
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

# The shared objects named by a file's NEEDED entries, and its SONAME.
function(dynamic_section readelf file neededOut sonameOut)
  execute_process(COMMAND ${readelf} -d ${file}
                  OUTPUT_VARIABLE dynamic ERROR_VARIABLE error RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${readelf} -d ${file} failed (${rc}): ${error}")
  endif()
  string(REPLACE "\n" ";" lines "${dynamic}")
  set(needed "")
  set(soname "")
  foreach(line IN LISTS lines)
    if(line MATCHES "\\(NEEDED\\).*\\[(.+)\\]")
      list(APPEND needed ${CMAKE_MATCH_1})
    elseif(line MATCHES "\\(SONAME\\).*\\[(.+)\\]")
      set(soname ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${neededOut} ${needed} PARENT_SCOPE)
  set(${sonameOut} ${soname} PARENT_SCOPE)
endfunction()

dynamic_section(${READELF} ${LIBRARY} needed ignored)
if(NOT needed)
  message(FATAL_ERROR "no NEEDED entries read from ${READELF} -d ${LIBRARY}")
endif()
if(SIMULATOR IN_LIST needed)
  message(FATAL_ERROR "${LIBRARY} needs the simulator ${SIMULATOR}; NEEDED: ${needed}")
endif()
foreach(entry IN LISTS needed)
  if(entry MATCHES "^libatomic\\.")
    message(FATAL_ERROR "${LIBRARY} needs ${entry}; NEEDED: ${needed}")
  endif()
  # the loader of the IOC looks a name up in its own folders; a path of
  # the build's machine is not there
  if(entry MATCHES "/")
    message(FATAL_ERROR "${LIBRARY} needs a file by its path, ${entry}; NEEDED: ${needed}")
  endif()
endforeach()

# Each framework library that defines a name the library leaves undefined
# must be needed (one of them, where several define it), or an IOC that
# loads the library without having linked that one fails to.
string(REPLACE "," ";" frameworkLibs "${FRAMEWORK_LIBS}")
set(usedFromFramework "")
set(satisfied "")
set(missing "")
foreach(name IN LISTS frameworkLibs)
  set(file ${FRAMEWORK_DIR}/lib${name}.so)
  dynamic_section(${READELF} ${file} ignored soname)
  if(NOT soname)
    # what the linker records for a library without one
    set(soname lib${name}.so)
  endif()
  dynamic_symbols(${NM} ${file} --defined-only provided)
  foreach(symbol IN LISTS undefined)
    if(symbol IN_LIST provided)
      list(APPEND usedFromFramework ${symbol})
      if(soname IN_LIST needed)
        list(APPEND satisfied ${symbol})
      else()
        list(APPEND missing "${symbol} (${soname})")
      endif()
    endif()
  endforeach()
endforeach()
if(NOT usedFromFramework)
  message(FATAL_ERROR "${LIBRARY} uses nothing of the framework's ${FRAMEWORK_LIBS}: not read right")
endif()
list(REMOVE_DUPLICATES usedFromFramework)
set(unsatisfied "")
foreach(entry IN LISTS missing)
  string(REGEX REPLACE " .*" "" symbol "${entry}")
  if(NOT symbol IN_LIST satisfied)
    list(APPEND unsatisfied "${entry}")
  endif()
endforeach()
if(unsatisfied)
  string(REPLACE ";" "\n  " unsatisfied "${unsatisfied}")
  message(FATAL_ERROR "${LIBRARY} uses these but does not need their framework library "
                      "(NEEDED: ${needed}):\n  ${unsatisfied}")
endif()
list(LENGTH usedFromFramework count)
message(STATUS "NEEDED: ${needed}; ${count} framework names, each from a needed library")
