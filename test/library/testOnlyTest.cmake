# testOnlyTest.cmake: the deployable object defines and calls nothing of
# the tests: no name of the test seams (seam...) nor of the stand-in
# framework they replaced (host...), as a function, a variable or a
# namespace. Both its symbol tables are read: the dynamic one (what it
# exports and calls) and, where it has one, the full one (its own names).
#   cmake -DNM=nm -DOBJECT=libtip810can.so -P testOnlyTest.cmake
cmake_minimum_required(VERSION 3.18)

set(listings "")
foreach(table "-D" "")
  execute_process(COMMAND ${NM} -C ${table} ${OBJECT}
                  OUTPUT_VARIABLE listing ERROR_VARIABLE error RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    string(APPEND listings "${listing}")
  endif()
endforeach()
if(NOT listings)
  message(FATAL_ERROR "${NM} read no symbols of ${OBJECT}")
endif()

string(REPLACE "\n" ";" lines "${listings}")
set(found "")
set(count 0)
foreach(line IN LISTS lines)
  # "address type name" or, undefined, "type name"; the name demangled
  if(NOT line MATCHES "^[0-9A-Fa-f ]* [A-Za-z] (.+)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  math(EXPR count "${count} + 1")
  # a C name, or a C++ name's namespace, class or function part
  if(name MATCHES "(^|[ :(<*&,])(seam|host)[A-Z_:]")
    string(REGEX REPLACE "@.*" "" name "${name}")
    list(APPEND found "${name}")
  endif()
endforeach()
if(found)
  list(REMOVE_DUPLICATES found)
  string(REPLACE ";" "\n  " found "${found}")
  message(FATAL_ERROR "${OBJECT} holds test-only names:\n  ${found}")
endif()
message(STATUS "${count} symbols of ${OBJECT}, none of them test-only")
