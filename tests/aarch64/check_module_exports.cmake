# Fails unless a plug-in module built for 64-bit ARM
#  - is an AArch64 ELF shared object,
#  - defines as dynamic symbols exactly the names its version script lists
#    under "global:", and
#  - needs no shared C++ runtime (libstdc++, libgcc_s).
# Usage: cmake -DMODULE=<file> -DEXPORTS_MAP=<version script> -DNM=<nm>
#              -DOBJDUMP=<objdump> -P check_module_exports.cmake
file(READ ${EXPORTS_MAP} script)
# The names between "global:" and "local:", without comments.
string(REGEX REPLACE "#[^\n]*" "" script "${script}")
if(NOT script MATCHES "global:([^}]*)local:")
  message(FATAL_ERROR "${EXPORTS_MAP} has no global: ... local: section")
endif()
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" expected "${CMAKE_MATCH_1}")
list(SORT expected)
if(NOT expected)
  message(FATAL_ERROR "${EXPORTS_MAP} lists no entry points")
endif()

execute_process(COMMAND ${NM} -D --defined-only ${MODULE} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "${MODULE} exports ${names}, its version script names ${expected}")
endif()

execute_process(COMMAND ${OBJDUMP} -p -f ${MODULE} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT headers MATCHES "file format elf64-littleaarch64")
  message(FATAL_ERROR "${MODULE} is not a 64-bit ARM ELF file:\n${headers}")
endif()
string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${headers}")
foreach(entry IN LISTS needed)
  if(entry MATCHES "libstdc\\+\\+|libgcc_s")
    message(FATAL_ERROR "${MODULE} links a shared C++ runtime: ${entry}")
  endif()
endforeach()
message(STATUS "${MODULE}: exports ${names}; ${needed}")
