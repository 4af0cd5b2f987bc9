# Builds the install package with cpack and checks what it holds.
#   KIND=deb: a Debian package installing only /usr/lib/vst/Brimtone.so and
#             BrimtoneSteady.so, the VST3 bundles /usr/lib/vst3/Brimtone.vst3
#             and BrimtoneSteady.vst3, the LV2 bundle /usr/lib/lv2/Brimtone.lv2/
#             (both plug-ins and their UI), /usr/lib/clap/Brimtone.clap and its copyright
#             and changelog, and with PYTHON_MODULE (the compiled module's
#             file name) python3-brimtone beside it, holding the Python
#             package in /usr/lib/python3/dist-packages/brimtone/, its
#             copyright and changelog, byte-compiled by its postinst and
#             cleaned by its prerm (py3compile, py3clean), and with PLUGHOST
#             plughost beside them, holding /usr/bin/plughost, its manual
#             page, copyright and changelog; Debian's lintian passes each
#             with no error and no warning
#   KIND=zip: a Windows zip holding only Brimtone64.dll, BrimtoneSteady64.dll,
#             Brimtone.clap, README.txt and the two VST3 bundles
# Usage: cmake -DCPACK=cpack -DBUILD_DIR=<build tree> -DKIND=deb|zip [-DARCH=arm64] [-DVST3_ARCH_FOLDER=...]
#              [-DPYTHON_MODULE=...] [-DPLUGHOST=ON] -P check_package.cmake
set(outDir ${BUILD_DIR}/package-check)
file(REMOVE_RECURSE ${outDir})
if(KIND STREQUAL "deb")
  set(generator DEB)
else()
  set(generator ZIP)
endif()
execute_process(COMMAND ${CPACK} -G ${generator} -B ${outDir} --config ${BUILD_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${BUILD_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${out}")
endif()
file(GLOB packages ${outDir}/*.${KIND})
list(LENGTH packages count)
set(expectedCount 1)
if(PYTHON_MODULE)
  math(EXPR expectedCount "${expectedCount} + 1")
endif()
if(PLUGHOST)
  math(EXPR expectedCount "${expectedCount} + 1")
endif()
if(NOT count EQUAL expectedCount)
  message(FATAL_ERROR "expected ${expectedCount} .${KIND} in ${outDir}, found: ${packages}")
endif()

function(lines text result)
  string(REGEX MATCHALL "[^\n]+" all "${text}")
  set(${result} ${all} PARENT_SCOPE)
endfunction()

# The files a .deb installs, sorted.
function(deb_files package result)
  execute_process(COMMAND dpkg-deb -c ${package} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -c failed on ${package}")
  endif()
  lines("${listing}" entries)
  set(files)
  foreach(entry IN LISTS entries)
    # "-rw-r--r-- root/root  12345 2026-01-01 00:00 ./usr/lib/vst/Brimtone.so"
    if(entry MATCHES "^-")
      string(REGEX REPLACE "^.* (\\./[^ ]+)$" "\\1" path "${entry}")
      list(APPEND files ${path})
    elseif(NOT entry MATCHES "^d")
      message(FATAL_ERROR "unexpected entry (not a file or folder): ${entry}")
    endif()
  endforeach()
  list(SORT files)
  set(${result} ${files} PARENT_SCOPE)
endfunction()

# A .deb holds exactly `expected` and is the package `name` for ARCH.
function(check_deb package name expected)
  deb_files(${package} files)
  list(SORT expected)
  if(NOT files STREQUAL expected)
    message(FATAL_ERROR "${name} must hold exactly ${expected}, it holds: ${files}")
  endif()
  foreach(field IN ITEMS Package Architecture)
    execute_process(COMMAND dpkg-deb -f ${package} ${field} OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(${field} "${value}")
  endforeach()
  if(NOT Package STREQUAL name OR NOT Architecture STREQUAL ARCH)
    message(FATAL_ERROR "package fields: Package '${Package}', Architecture '${Architecture}'")
  endif()
endfunction()

if(KIND STREQUAL "deb")
  # The VST3 bundle's binary folder: given by the build, or the one for ARCH.
  if(NOT VST3_ARCH_FOLDER)
    if(ARCH STREQUAL "arm64")
      set(VST3_ARCH_FOLDER aarch64-linux)
    else()
      set(VST3_ARCH_FOLDER x86_64-linux)
    endif()
  endif()
  # ARCH: the Debian architecture of a cross build; the build machine's by default.
  if(NOT ARCH)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(expected ./usr/lib/vst/Brimtone.so ./usr/lib/vst/BrimtoneSteady.so)
  # The VST3 bundles.
  foreach(bundle IN ITEMS Brimtone BrimtoneSteady)
    list(APPEND expected ./usr/lib/vst3/${bundle}.vst3/Contents/Resources/moduleinfo.json
         ./usr/lib/vst3/${bundle}.vst3/Contents/${VST3_ARCH_FOLDER}/${bundle}.so)
  endforeach()
  # The LV2 bundle, with its UI library and the UI's data.
  list(APPEND expected ./usr/lib/lv2/Brimtone.lv2/Brimtone.so ./usr/lib/lv2/Brimtone.lv2/Brimtone.ttl
       ./usr/lib/lv2/Brimtone.lv2/BrimtoneSteady.ttl ./usr/lib/lv2/Brimtone.lv2/manifest.ttl
       ./usr/lib/lv2/Brimtone.lv2/BrimtoneUI.so ./usr/lib/lv2/Brimtone.lv2/BrimtoneUI.ttl)
  # The CLAP module.
  list(APPEND expected ./usr/lib/clap/Brimtone.clap)
  # Debian's copyright file and changelog.
  list(APPEND expected ./usr/share/doc/brimtone/copyright ./usr/share/doc/brimtone/changelog.gz)
  list(FILTER packages INCLUDE REGEX "/brimtone_[^/]*\\.deb$")
  check_deb(${packages} brimtone "${expected}")
  set(checked ${packages})

  if(PYTHON_MODULE)
    file(GLOB pythonPackage ${outDir}/python3-brimtone_*.deb)
    set(site ./usr/lib/python3/dist-packages/brimtone)
    set(expected ${site}/${PYTHON_MODULE} ./usr/share/doc/python3-brimtone/copyright
                 ./usr/share/doc/python3-brimtone/changelog.gz)
    foreach(file IN ITEMS __init__.py __main__.py batch.py __init__.pyi _brimtone.pyi batch.pyi py.typed)
      list(APPEND expected ${site}/${file})
    endforeach()
    check_deb("${pythonPackage}" python3-brimtone "${expected}")
    # Compiled after installing and cleaned before removing, as Debian's
    # own Python packages are.
    foreach(script IN ITEMS "postinst:py3compile -p python3-brimtone" "prerm:py3clean -p python3-brimtone")
      string(REGEX REPLACE ":.*" "" name "${script}")
      string(REGEX REPLACE "^[^:]*:" "" command "${script}")
      execute_process(COMMAND dpkg-deb --info ${pythonPackage} ${name} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0 OR NOT text MATCHES "\nif command -v [a-z0-9]+ >/dev/null 2>&1; then\n\t${command}\n")
        message(FATAL_ERROR "python3-brimtone's ${name} does not run ${command}:\n${text}")
      endif()
    endforeach()
    list(APPEND checked ${pythonPackage})
  endif()

  if(PLUGHOST)
    file(GLOB plughostPackage ${outDir}/plughost_*.deb)
    set(expected ./usr/bin/plughost ./usr/share/man/man1/plughost.1.gz ./usr/share/doc/plughost/copyright
                 ./usr/share/doc/plughost/changelog.gz)
    check_deb("${plughostPackage}" plughost "${expected}")
    list(APPEND checked ${plughostPackage})
  endif()

  # Debian's own checker: no error, no warning (informational tags are shown).
  find_program(LINTIAN lintian)
  if(NOT LINTIAN)
    message(FATAL_ERROR "lintian not found (Debian package lintian, see scripts/install-deps.sh)")
  endif()
  execute_process(COMMAND ${LINTIAN} --fail-on error,warning --display-info ${checked}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REPLACE "running with root privileges is not recommended!\n" "" out "${out}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "lintian fails ${checked}:\n${out}")
  endif()
  message(STATUS "lintian passes ${checked}\n${out}")
else()
  execute_process(COMMAND unzip -Z1 ${packages} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "unzip -Z1 failed on ${packages}")
  endif()
  lines("${listing}" files)
  list(SORT files)
  list(FILTER files EXCLUDE REGEX "/$")  # folder entries
  set(expected Brimtone.vst3/Contents/Resources/moduleinfo.json Brimtone.vst3/Contents/x86_64-win/Brimtone.vst3
      BrimtoneSteady.vst3/Contents/Resources/moduleinfo.json
      BrimtoneSteady.vst3/Contents/x86_64-win/BrimtoneSteady.vst3
      Brimtone.clap Brimtone64.dll BrimtoneSteady64.dll README.txt)
  list(SORT expected)
  if(NOT files STREQUAL expected)
    message(FATAL_ERROR "the zip must hold exactly ${expected}, it holds: ${files}")
  endif()
  # Unpacked and read as hex: CMake's text reading drops the CRs.
  execute_process(COMMAND unzip -q -o ${packages} README.txt -d ${outDir}/unpacked RESULT_VARIABLE rc)
  file(READ ${outDir}/unpacked/README.txt readme)
  file(READ ${outDir}/unpacked/README.txt readmeHex HEX)
  if(NOT rc EQUAL 0 OR NOT readme MATCHES "VstPlugins" OR NOT readme MATCHES "Common Files.CLAP" OR NOT readmeHex MATCHES "^([0-9a-f][0-9a-f])*0d0a")
    message(FATAL_ERROR "README.txt does not say where to put the DLL (or lacks Windows line ends)")
  endif()
endif()
message(STATUS "${packages}: ${files}")
