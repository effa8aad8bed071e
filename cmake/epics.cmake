# The real framework, EPICS base, as CMake targets:
#   epicsCom   libCom with the framework's include folders
#   epicsIoc   every IOC library of the framework (records, soft device
#              support, database, Channel Access server and client, libCom)
# and epics_ioc_registration(), which expands an application's DBD files
# with the framework's tools and generates its registration function.
#
# EPICS_BASE is a built base (scripts/epics-base.sh prints one per
# flavour); the architecture is the host's, or linux-ppc when cross
# compiling. The framework's headers are system headers here, so that
# warnings point at our code only.
set(EPICS_BASE "" CACHE PATH "A built EPICS base (scripts/epics-base.sh)")
set(EPICS_HOST_ARCH linux-x86_64 CACHE STRING "The framework's host architecture")
if(CMAKE_CROSSCOMPILING)
  set(EPICS_ARCH linux-ppc CACHE STRING "The architecture built for")
else()
  set(EPICS_ARCH ${EPICS_HOST_ARCH} CACHE STRING "The architecture built for")
endif()
set(EPICS_LIB_DIR ${EPICS_BASE}/lib/${EPICS_ARCH})
set(EPICS_TOOLS ${EPICS_BASE}/bin/${EPICS_HOST_ARCH})
if(NOT EXISTS ${EPICS_LIB_DIR}/libCom.so)
  message(FATAL_ERROR "EPICS_BASE (${EPICS_BASE}) holds no framework built for ${EPICS_ARCH}: "
                      "run scripts/epics-base.sh and pass its folder as -DEPICS_BASE=...")
endif()

# 3.14 expands DBD files with its dbExpand program, 7.0 with a perl script.
if(EXISTS ${EPICS_TOOLS}/dbdExpand.pl)
  set(EPICS_SERIES 7)
else()
  set(EPICS_SERIES 3)
endif()

set(EPICS_INCLUDES ${EPICS_BASE}/include ${EPICS_BASE}/include/os/Linux)
if(EXISTS ${EPICS_BASE}/include/compiler/gcc)
  list(APPEND EPICS_INCLUDES ${EPICS_BASE}/include/compiler/gcc)
endif()

set(EPICS_IOC_LIB_NAMES recIoc softDevIoc miscIoc rsrvIoc dbtoolsIoc asIoc
                        dbIoc registryIoc dbStaticIoc ca Com)
if(EPICS_SERIES EQUAL 7)
  set(EPICS_IOC_LIB_NAMES dbRecStd dbCore ca Com)
endif()
foreach(name ${EPICS_IOC_LIB_NAMES})
  add_library(epics::${name} SHARED IMPORTED)
  # linked as -l<name>: the cross-built libraries have no SONAME, and a
  # path on the link line would become the NEEDED entry of what links them
  set_target_properties(epics::${name} PROPERTIES IMPORTED_LOCATION ${EPICS_LIB_DIR}/lib${name}.so
                                                  IMPORTED_NO_SONAME TRUE)
endforeach()

add_library(epicsCom INTERFACE)
target_include_directories(epicsCom SYSTEM INTERFACE ${EPICS_INCLUDES})
target_link_libraries(epicsCom INTERFACE epics::Com Threads::Threads ${CMAKE_DL_LIBS})
target_link_options(epicsCom INTERFACE -Wl,-rpath,${EPICS_LIB_DIR})

add_library(epicsIoc INTERFACE)
list(TRANSFORM EPICS_IOC_LIB_NAMES PREPEND epics:: OUTPUT_VARIABLE EPICS_IOC_TARGETS)
target_link_libraries(epicsIoc INTERFACE ${EPICS_IOC_TARGETS} epicsCom)

# The framework's tools run on the host; a sanitized build's leak (the
# framework's own build needs the same).
set(EPICS_TOOL_ENV ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=0 TSAN_OPTIONS=exitcode=0)
find_program(PERL_EXECUTABLE perl REQUIRED)

# epics_ioc_registration(<target> <name> DBD <file>... [INCLUDE <dir>...])
# Expands the DBD files (found in the framework's dbd/ and the INCLUDE
# folders) into ${CMAKE_CURRENT_BINARY_DIR}/<name>.dbd and adds the
# generated <name>_registerRecordDeviceDriver(pdbbase) to <target>.
function(epics_ioc_registration target name)
  cmake_parse_arguments(ARG "" "" "DBD;INCLUDE" ${ARGN})
  set(dbd ${CMAKE_CURRENT_BINARY_DIR}/${name}.dbd)
  set(cpp ${CMAKE_CURRENT_BINARY_DIR}/${name}_registerRecordDeviceDriver.cpp)
  set(flags)
  set(depends)
  foreach(dir ${ARG_INCLUDE} ${EPICS_BASE}/dbd)
    list(APPEND flags -I ${dir})
  endforeach()
  foreach(file ${ARG_DBD})
    foreach(dir ${ARG_INCLUDE})
      if(EXISTS ${dir}/${file})
        list(APPEND depends ${dir}/${file})
      endif()
    endforeach()
  endforeach()
  if(EPICS_SERIES EQUAL 7)
    add_custom_command(OUTPUT ${dbd}
      COMMAND ${PERL_EXECUTABLE} ${EPICS_TOOLS}/dbdExpand.pl ${flags} -o ${dbd} ${ARG_DBD}
      DEPENDS ${depends} VERBATIM)
    add_custom_command(OUTPUT ${cpp}
      COMMAND ${PERL_EXECUTABLE} ${EPICS_TOOLS}/registerRecordDeviceDriver.pl -o ${cpp} ${dbd} ${name}_registerRecordDeviceDriver
      DEPENDS ${dbd} VERBATIM)
  else()
    add_custom_command(OUTPUT ${dbd}
      COMMAND ${EPICS_TOOL_ENV} ${EPICS_TOOLS}/dbExpand ${flags} -o ${dbd} ${ARG_DBD}
      DEPENDS ${depends} VERBATIM)
    add_custom_command(OUTPUT ${cpp}
      COMMAND ${PERL_EXECUTABLE} ${EPICS_TOOLS}/registerRecordDeviceDriver.pl ${dbd} ${name}_registerRecordDeviceDriver > ${cpp}
      DEPENDS ${dbd})
  endif()
  target_sources(${target} PRIVATE ${cpp})
  # the generated code casts to const pointers
  set_source_files_properties(${cpp} PROPERTIES COMPILE_OPTIONS -Wno-ignored-qualifiers)
  add_custom_target(${name}Dbd DEPENDS ${dbd})
  add_dependencies(${target} ${name}Dbd)
endfunction()
