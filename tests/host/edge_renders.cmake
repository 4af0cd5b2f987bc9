# The edge renders: plughost renders edge_input's files (near-silence,
# subnormals, infinities, NaNs of several payloads) through every plug-in of
# core/identity.cmake (Brimtone, Brimtone Steady) in every format: its VST 2.4
# module, its VST3 bundle, its descriptor in the CLAP module and in the LV2
# bundle (named after a '#'), in 32-bit float and, where the format has it,
# through its 64-bit path, each at two settings, from the files at 48 kHz,
# and at 44.1 and 96 kHz (edge-f32-44100.wav and so on). The native host tests
# compare the formats with each other; the aarch64 tests compare each file
# with the x86-64 build's. Whole files are compared, header included.
#
# brimtone_add_edge_renders(PREFIX INPUT_DIR OUTPUT_DIR INPUT_FIXTURE RENDERS)
#   Registers the test ${PREFIX}<name> for each render, writing
#   OUTPUT_DIR/<name>.wav from the files in INPUT_DIR, once the fixture
#   INPUT_FIXTURE has made them; each sets up the fixture <name>. <name> is
#   edge_<plug-in key>_<format>_f<bits>_<setting>[_<rate>], format one of
#   vst2, vst3, clap, lv2, rate 44k1 or 96k (none at 48 kHz); RENDERS
#   receives the names. brimtoneEdgeInputs names the input files.

set(brimtoneEdgeSettings mix wet)
set(brimtoneEdgeValue_mix 0.3)
set(brimtoneEdgeBlock_mix 333)
set(brimtoneEdgeValue_wet 1)
set(brimtoneEdgeBlock_wet 64)
# The rates beside 48 kHz: the file name's suffix and the render name's.
set(brimtoneEdgeRates 44100 96000)
set(brimtoneEdgeRateName_44100 44k1)
set(brimtoneEdgeRateName_96000 96k)
set(brimtoneEdgeInputs edge-f32.wav edge-f64.wav)
foreach(rate IN LISTS brimtoneEdgeRates)
  list(APPEND brimtoneEdgeInputs edge-f32-${rate}.wav edge-f64-${rate}.wav)
endforeach()

function(brimtone_add_edge_renders prefix inputDir outputDir inputFixture rendersVar)
  set(bits_vst2 32 64)
  set(bits_vst3 32 64)
  set(bits_clap 32 64)
  set(bits_lv2 32)  # LV2 ports are 32-bit float
  set(formats vst2 vst3 clap)
  if(TARGET Brimtone_lv2)
    list(APPEND formats lv2)
  endif()
  file(MAKE_DIRECTORY ${outputDir})
  set(renders)
  foreach(plugin IN LISTS BRIMTONE_PLUGINS)
    set(location_vst2 $<TARGET_FILE:${plugin}>)
    set(location_vst3 ${${plugin}_VST3_BUNDLE})
    set(location_clap "$<TARGET_FILE:Brimtone_clap>#${${plugin}_CLAP_ID}")
    set(location_lv2 "${BRIMTONE_LV2_PATH}/Brimtone.lv2#${${plugin}_LV2_URI}")
    foreach(format IN LISTS formats)
      foreach(bits IN LISTS bits_${format})
        foreach(setting IN LISTS brimtoneEdgeSettings)
          foreach(rate IN ITEMS 48000 ${brimtoneEdgeRates})
            if(rate EQUAL 48000)
              set(name edge_${plugin}_${format}_f${bits}_${setting})
              set(input ${inputDir}/edge-f${bits}.wav)
            else()
              set(name edge_${plugin}_${format}_f${bits}_${setting}_${brimtoneEdgeRateName_${rate}})
              set(input ${inputDir}/edge-f${bits}-${rate}.wav)
            endif()
            add_test(NAME ${prefix}${name}
              COMMAND plughost render ${location_${format}} ${input} ${outputDir}/${name}.wav
                      --precision ${bits} --block ${brimtoneEdgeBlock_${setting}}
                      --set Dry/Wet=${brimtoneEdgeValue_${setting}})
            set_tests_properties(${prefix}${name} PROPERTIES FIXTURES_REQUIRED ${inputFixture} FIXTURES_SETUP ${name})
            list(APPEND renders ${name})
          endforeach()
        endforeach()
      endforeach()
    endforeach()
  endforeach()
  set(${rendersVar} ${renders} PARENT_SCOPE)
endfunction()
