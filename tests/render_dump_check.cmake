# Runs render_dump on one render path and compares its file with a reference
# dump, byte for byte (see render_dump.cmake).
# Usage: cmake [-DEMULATOR=<program>[|<argument>...]] -DRENDER_DUMP=<program> -DRENDER_PATH=<path>
#              -DOUTPUT=<file> [-DREFERENCE=<file>] -P render_dump_check.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${emulator} ${RENDER_DUMP} ${RENDER_PATH} ${OUTPUT} OUTPUT_VARIABLE said ERROR_VARIABLE said
                RESULT_VARIABLE rc)
if(rc EQUAL 2)
  # The only way render_dump exits with 2: this build or processor lacks the path.
  message("SKIPPED: ${RENDER_PATH} is not available on this processor")
  return()
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "render_dump ${RENDER_PATH} failed (${rc}): ${said}")
endif()
if(REFERENCE)
  if(NOT EXISTS ${REFERENCE})
    message(FATAL_ERROR "${REFERENCE} is missing: the build that writes it must run its tests first")
  endif()
  execute_process(COMMAND cmp ${REFERENCE} ${OUTPUT} OUTPUT_VARIABLE differs ERROR_VARIABLE differs RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the ${RENDER_PATH} path's bytes differ from ${REFERENCE}: ${differs}")
  endif()
  file(SIZE ${OUTPUT} size)
  message(STATUS "${RENDER_PATH}: ${size} bytes, the same as ${REFERENCE}")
else()
  file(SIZE ${OUTPUT} size)
  message(STATUS "${RENDER_PATH}: ${size} bytes written to ${OUTPUT}")
endif()
