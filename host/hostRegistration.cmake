# host_registration(<target> <type>:<name> ...)
#
# Generates a registration source for <target> that declares each exported
# variable pvar_<type>_<name> with C linkage and enters it in the host's
# name table at start-up, as the framework's generated registration code
# does; it works in static builds, where dlsym cannot find the variables.
# Types: dset, drvet, func (a registrar), or a plain type such as int or
# double. The source belongs to the executable, so that its references
# pull the exporting objects out of static libraries.
#
#   host_registration(myIoc dset:devAiCan drvet:drvTip810
#                     func:drvTip810Registrar int:canSilenceErrors)
function(host_registration target)
  set(decls "")
  set(entries "")
  foreach(item IN LISTS ARGN)
    string(REPLACE ":" ";" parts "${item}")
    list(LENGTH parts n)
    if(NOT n EQUAL 2)
      message(FATAL_ERROR "host_registration: '${item}' is not <type>:<name>")
    endif()
    list(GET parts 0 type)
    list(GET parts 1 name)
    set(symbol "pvar_${type}_${name}")
    if(type STREQUAL "func")
      string(APPEND decls "extern REGISTRAR ${symbol};\n")
    else()
      string(APPEND decls "extern ${type} *${symbol};\n")
    endif()
    string(APPEND entries "    {\"${symbol}\", (void *)&${symbol}},\n")
  endforeach()
  if(entries STREQUAL "")
    set(entries "    {nullptr, nullptr},\n")
  endif()
  set(HOST_REGISTRATION_DECLS "${decls}")
  set(HOST_REGISTRATION_ENTRIES "${entries}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_registration.cpp")
  configure_file("${HOST_REGISTRATION_TEMPLATE}" "${out}" @ONLY)
  target_sources(${target} PRIVATE "${out}")
  target_link_libraries(${target} PRIVATE epicsHostHooks)
endfunction()
