# symbols.cmake: dynamic symbols of a shared object, for the scripts here.

# The names of the dynamic symbols nm lists with the given option
# (--defined-only, --undefined-only), without version suffixes.
function(dynamic_symbols nm library option out)
  execute_process(COMMAND ${nm} -D ${option} ${library}
                  OUTPUT_VARIABLE listing ERROR_VARIABLE error RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${nm} -D ${option} ${library} failed (${rc}): ${error}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    # "address type name" or, undefined, "type name"
    if(line MATCHES "^[0-9A-Fa-f ]* [A-Za-z] ([^ @]+)")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()
