# Fails unless the ELF plug-in module PLUGIN
#  - defines as dynamic symbols exactly the names EXPORTS lists (any order),
#  - needs no shared C++ runtime (libstdc++, libgcc_s),
#  - if ALLOWED_NEEDED is given (a regular expression), needs no library at
#    load time whose name it does not match (e.g. only the C library, libm
#    and the loader: windowing libraries are opened with dlopen), and
#  - if ELF_FORMAT is given, is a file of that format (objdump's name for it,
#    e.g. elf64-littleaarch64).
# NM and OBJDUMP name tools that read the module's architecture (default nm
# and objdump).
# Usage: cmake -DPLUGIN=<module> "-DEXPORTS=<name>;<name>..." [-DNM=<nm>]
#              [-DOBJDUMP=<objdump>] [-DELF_FORMAT=<format>] [-DALLOWED_NEEDED=<regex>]
#              -P check_exports.cmake
# Other check scripts may set these variables and include() this file.
if(NOT PLUGIN OR NOT EXPORTS)
  message(FATAL_ERROR "check_exports.cmake needs PLUGIN and EXPORTS")
endif()
if(NOT NM)
  set(NM nm)
endif()
if(NOT OBJDUMP)
  set(OBJDUMP objdump)
endif()
set(expectedExports ${EXPORTS})
list(SORT expectedExports)

execute_process(COMMAND ${NM} -D --defined-only ${PLUGIN} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${PLUGIN}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
if(NOT names STREQUAL expectedExports)
  message(FATAL_ERROR "${PLUGIN} exports ${names}, expected exactly ${expectedExports}")
endif()

execute_process(COMMAND ${OBJDUMP} -p -f ${PLUGIN} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${PLUGIN}")
endif()
if(ELF_FORMAT AND NOT headers MATCHES "file format ${ELF_FORMAT}\n")
  message(FATAL_ERROR "${PLUGIN} is not a ${ELF_FORMAT} file:\n${headers}")
endif()
string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${headers}")
foreach(entry IN LISTS needed)
  if(entry MATCHES "libstdc\\+\\+|libgcc_s")
    message(FATAL_ERROR "${PLUGIN} links a shared C++ runtime: ${entry}")
  endif()
  string(REGEX REPLACE "^NEEDED +" "" library "${entry}")
  string(STRIP "${library}" library)
  if(ALLOWED_NEEDED AND NOT library MATCHES "^(${ALLOWED_NEEDED})$")
    message(FATAL_ERROR "${PLUGIN} needs ${library} at load time; only ${ALLOWED_NEEDED} may be (all: ${needed})")
  endif()
endforeach()
message(STATUS "${PLUGIN}: exports ${names}; ${needed}")
