# The edge renders: plughost renders edge_input's files (near-silence,
# subnormals, infinities, NaNs of several payloads) through every format's
# module, in 32-bit float and, where the format has it, through its 64-bit
# path, each at two settings. The native host tests compare the formats with
# each other; the aarch64 tests compare each file with the x86-64 build's.
# Whole files are compared, header included.
#
# brimtone_add_edge_renders(PREFIX INPUT_DIR OUTPUT_DIR INPUT_FIXTURE RENDERS)
#   Registers the test ${PREFIX}<name> for each render, writing
#   OUTPUT_DIR/<name>.wav from the files in INPUT_DIR, once the fixture
#   INPUT_FIXTURE has made them; each sets up the fixture <name>. <name> is
#   edge_<format>_f<bits>_<setting>; RENDERS receives the names.

set(brimtoneEdgeSettings mix wet)
set(brimtoneEdgeValue_mix 0.3)
set(brimtoneEdgeBlock_mix 333)
set(brimtoneEdgeValue_wet 1)
set(brimtoneEdgeBlock_wet 64)

function(brimtone_add_edge_renders prefix inputDir outputDir inputFixture rendersVar)
  set(plugin_vst2 $<TARGET_FILE:Brimtone>)
  set(bits_vst2 32 64)
  set(plugin_vst3 ${BRIMTONE_VST3_BUNDLE})
  set(bits_vst3 32 64)
  set(plugin_clap $<TARGET_FILE:Brimtone_clap>)
  set(bits_clap 32 64)
  set(formats vst2 vst3 clap)
  if(TARGET Brimtone_lv2)
    set(plugin_lv2 ${BRIMTONE_LV2_PATH}/Brimtone.lv2)
    set(bits_lv2 32)  # LV2 ports are 32-bit float
    list(APPEND formats lv2)
  endif()
  file(MAKE_DIRECTORY ${outputDir})
  set(renders)
  foreach(format IN LISTS formats)
    foreach(bits IN LISTS bits_${format})
      foreach(setting IN LISTS brimtoneEdgeSettings)
        set(name edge_${format}_f${bits}_${setting})
        add_test(NAME ${prefix}${name}
          COMMAND plughost render ${plugin_${format}} ${inputDir}/edge-f${bits}.wav ${outputDir}/${name}.wav
                  --precision ${bits} --block ${brimtoneEdgeBlock_${setting}} --set Dry/Wet=${brimtoneEdgeValue_${setting}})
        set_tests_properties(${prefix}${name} PROPERTIES FIXTURES_REQUIRED ${inputFixture} FIXTURES_SETUP ${name})
        list(APPEND renders ${name})
      endforeach()
    endforeach()
  endforeach()
  set(${rendersVar} ${renders} PARENT_SCOPE)
endfunction()
