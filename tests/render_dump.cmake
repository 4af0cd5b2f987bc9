# render_dump (render_dump.cpp) writes the bytes of a fixed series of renders
# on one render path; every path on every processor must write the same ones.
#
# brimtone_add_render_dumps(PATHS <path>... [REFERENCE <file> REFERENCE_NAME <name>])
#
# One test per path: it runs render_dump (under CMAKE_CROSSCOMPILING_EMULATOR
# in a cross build) into render-dump-<path>.bin in the current binary folder,
# then compares the file with cmp. Without REFERENCE, render_dump_portable
# writes this build's reference and each other path is compared with it
# (render_dump_<path>_matches_portable). With REFERENCE, another build's
# portable dump, every path is compared with that file
# (render_dump_<path>_matches_<name>). A path this processor lacks skips with
# "SKIPPED: <path> is not available on this processor".
function(brimtone_add_render_dumps)
  cmake_parse_arguments(arg "" "REFERENCE;REFERENCE_NAME" "PATHS" ${ARGN})
  set(portableDump ${CMAKE_CURRENT_BINARY_DIR}/render-dump-portable.bin)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "|" emulator)
  foreach(path IN LISTS arg_PATHS)
    set(fixture "")
    if(arg_REFERENCE)
      set(name render_dump_${path}_matches_${arg_REFERENCE_NAME})
      set(reference ${arg_REFERENCE})
    elseif(path STREQUAL "portable")
      set(name render_dump_portable)
      set(reference "")
    else()
      set(name render_dump_${path}_matches_portable)
      set(reference ${portableDump})
      set(fixture FIXTURES_REQUIRED renderDumpPortable)
    endif()
    add_test(NAME ${name}
      COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${emulator}" -DRENDER_DUMP=$<TARGET_FILE:render_dump> -DRENDER_PATH=${path}
              -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/render-dump-${path}.bin -DREFERENCE=${reference}
              -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/render_dump_check.cmake)
    set_tests_properties(${name} PROPERTIES
      SKIP_REGULAR_EXPRESSION "SKIPPED: ${path} is not available on this processor" TIMEOUT 300 ${fixture})
    if(path STREQUAL "portable" AND NOT arg_REFERENCE)
      set_tests_properties(${name} PROPERTIES FIXTURES_SETUP renderDumpPortable)
    endif()
  endforeach()
endfunction()
