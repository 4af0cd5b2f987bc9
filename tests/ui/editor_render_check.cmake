# editor_render writes a PNG, and --compare tells that file equal to the
# render it came from and a render of another state different.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${TOOL} --plugin steady --dry-wet 0.4 --meter 12.5 --scale 1.5 --out ${WORK}/steady.png
                RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS ${WORK}/steady.png)
  message(FATAL_ERROR "editor_render --out failed: ${status}")
endif()
execute_process(COMMAND ${TOOL} --plugin steady --dry-wet 0.4 --meter 12.5 --scale 1.5 --compare ${WORK}/steady.png
                RESULT_VARIABLE status OUTPUT_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out MATCHES "^equal: 540x300")
  message(FATAL_ERROR "editor_render --compare of its own render: ${status} ${out}")
endif()
execute_process(COMMAND ${TOOL} --plugin steady --dry-wet 0.41 --meter 12.5 --scale 1.5 --compare ${WORK}/steady.png
                RESULT_VARIABLE status OUTPUT_VARIABLE out)
if(NOT status EQUAL 1 OR NOT out MATCHES "^differs: [0-9]+ pixels")
  message(FATAL_ERROR "editor_render --compare of another Dry/Wet: ${status} ${out}")
endif()
execute_process(COMMAND ${TOOL} --size 400x250 --compare ${WORK}/steady.png RESULT_VARIABLE status OUTPUT_VARIABLE out)
if(NOT status EQUAL 1 OR NOT out MATCHES "^differs: .* is 540x300, the render 400x250")
  message(FATAL_ERROR "editor_render --compare of another size: ${status} ${out}")
endif()
execute_process(COMMAND ${TOOL} --scale 7 --out ${WORK}/x.png RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 2 OR NOT err MATCHES "--scale takes a number from 1 to 4")
  message(FATAL_ERROR "editor_render with a bad scale: ${status} ${err}")
endif()
