# Install layout and the packages cpack makes from it: a Debian package on
# Linux; on Windows a zip and an installer (NSIS, packaging/NSIS.template.in).
# Only the plug-in component goes into them.
#
# BRIMTONE_PACKAGED_MODULES lists every plug-in module the packages hold, as
# <format>:<target>, format vst2, vst3 or clap. A new module is one entry
# here: its install rules, the installer's files and uninstall steps, and the
# signing all follow from this list. (LV2 bundles install themselves, from
# lv2/; there is no LV2 on Windows.)
set(BRIMTONE_PACKAGED_MODULES vst2:Brimtone vst2:BrimtoneSteady vst3:Brimtone_vst3 vst3:BrimtoneSteady_vst3 clap:Brimtone_clap)

set(CPACK_PACKAGE_NAME Brimtone)
set(CPACK_PACKAGE_VENDOR marrowlynx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Debian's synopsis line: under 80 characters.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Stereo effect that rides each block's gain to full scale (VST, CLAP, LV2)")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/packaging/LICENSE.txt)
set(CPACK_COMPONENTS_ALL plugin)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
# The Python package, where it is built, is a Debian package of its own
# (python3-brimtone) beside the plug-ins' (brimtone), and so is the
# command-line host (plughost), which needs libraries the plug-ins do not.
if(TARGET _brimtone AND NOT WIN32)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_COMPONENTS_GROUPING IGNORE)
endif()
if(TARGET plughost AND NOT WIN32)
  list(APPEND CPACK_COMPONENTS_ALL plughost)
  set(CPACK_COMPONENTS_GROUPING IGNORE)
endif()
set(CPACK_STRIP_FILES ON)
# Read by cpack for each generator: per-generator file names and settings.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-generators.cmake)

# A module's file name as built: OUTPUT_NAME and SUFFIX (as in PluginModule.cmake).
function(brimtone_module_file_name target result)
  get_target_property(name ${target} OUTPUT_NAME)
  get_target_property(suffix ${target} SUFFIX)
  if(NOT suffix)
    set(suffix ${CMAKE_SHARED_MODULE_SUFFIX})
  endif()
  set(${result} ${name}${suffix} PARENT_SCOPE)
endfunction()

# Installs each packaged module below the folder its format's hosts scan:
#   brimtone_install_modules(<vst2 folder> <vst3 folder> <clap folder>)
# and lists, in brimtoneModuleFiles, the installed module files (relative to
# the install prefix) and, in brimtoneFormatFiles_<format>, each format's
# files relative to its folder (VST3 bundles whole), and in packagedTargets
# the modules' targets.
function(brimtone_install_modules vst2Folder vst3Folder clapFolder)
  set(brimtoneModuleFiles)
  set(brimtoneFormatFiles_vst2)
  set(brimtoneFormatFiles_vst3)
  set(brimtoneFormatFiles_clap)
  set(packagedTargets)
  foreach(entry IN LISTS BRIMTONE_PACKAGED_MODULES)
    string(REPLACE ":" ";" entry ${entry})
    list(GET entry 0 format)
    list(GET entry 1 target)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "BRIMTONE_PACKAGED_MODULES: no target ${target}")
    endif()
    brimtone_module_file_name(${target} fileName)
    if(format STREQUAL "vst2" OR format STREQUAL "clap")
      set(destination ${${format}Folder})
      set(files ${fileName})
    elseif(format STREQUAL "vst3")
      # The bundle, named after the module, with the module in its
      # architecture folder and moduleinfo.json beside it, as built.
      get_target_property(bundleName ${target} OUTPUT_NAME)
      set(bundle ${bundleName}.vst3)
      set(destination ${vst3Folder}/${bundle}/Contents/${BRIMTONE_VST3_ARCH_FOLDER})
      install(FILES $<TARGET_FILE_DIR:${target}>/../Resources/moduleinfo.json
              DESTINATION ${vst3Folder}/${bundle}/Contents/Resources COMPONENT plugin)
      set(files ${bundle}/Contents/${BRIMTONE_VST3_ARCH_FOLDER}/${fileName} ${bundle}/Contents/Resources/moduleinfo.json)
    else()
      message(FATAL_ERROR "BRIMTONE_PACKAGED_MODULES: unknown format ${format} (${target})")
    endif()
    install(TARGETS ${target} LIBRARY DESTINATION ${destination} COMPONENT plugin
            RUNTIME DESTINATION ${destination} COMPONENT plugin)
    list(APPEND brimtoneModuleFiles ${destination}/${fileName})
    list(APPEND brimtoneFormatFiles_${format} ${files})
    list(APPEND packagedTargets ${target})
  endforeach()
  foreach(result IN ITEMS brimtoneModuleFiles brimtoneFormatFiles_vst2 brimtoneFormatFiles_vst3
                          brimtoneFormatFiles_clap packagedTargets)
    set(${result} ${${result}} PARENT_SCOPE)
  endforeach()
endfunction()

if(WIN32)
  # The zip holds every module and a short text on where to put them, at its
  # top; the installer takes the same files from the same staging folder.
  brimtone_install_modules(. . .)
  list(TRANSFORM brimtoneModuleFiles REPLACE "^\\./" "")
  set(windowsReadme ${CMAKE_BINARY_DIR}/packaging/README.txt)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt.in ${windowsReadme} @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${windowsReadme} DESTINATION . COMPONENT plugin)

  # Every Windows module goes into the packages: a module that is built but
  # not listed above fails here rather than going missing from the installer.
  get_property(allModules GLOBAL PROPERTY BRIMTONE_MODULES)
  foreach(module IN LISTS allModules)
    if(NOT module IN_LIST packagedTargets)
      message(FATAL_ERROR "plug-in module ${module} is missing from BRIMTONE_PACKAGED_MODULES (cmake/packaging.cmake)")
    endif()
  endforeach()

  set(CPACK_GENERATOR ZIP NSIS)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGE_FILE_NAME Brimtone-${PROJECT_VERSION}-win64)
  set(CPACK_BRIMTONE_WINDOWS_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})

  # The installer: our own script (packaging/NSIS.template.in, found through
  # CPACK_MODULE_PATH) over the staged files. The per-format install and
  # uninstall steps are written here, from the module list.
  set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/packaging)
  set(nsisFiles ${CMAKE_BINARY_DIR}/packaging/brimtone-files.nsh)
  set(nsisText "; Written by cmake/packaging.cmake from BRIMTONE_PACKAGED_MODULES.\n")
  foreach(format IN ITEMS vst2 vst3 clap)
    # Install: each file from the staging folder into <folder>\<path>.
    string(APPEND nsisText "!macro BrimtoneInstall_${format} folder\n")
    foreach(file IN LISTS brimtoneFormatFiles_${format})
      get_filename_component(dir ${file} DIRECTORY)
      string(REPLACE "/" "\\" winDir "${dir}")
      if(winDir)
        set(winDir "\\${winDir}")
      endif()
      string(APPEND nsisText "  SetOutPath \"\${folder}${winDir}\"\n  File \"\${STAGE}/${file}\"\n")
    endforeach()
    string(APPEND nsisText "!macroend\n")
    # Uninstall: exactly those files, then the bundle folders they made,
    # deepest first and only where empty.
    string(APPEND nsisText "!macro BrimtoneRemove_${format} folder\n")
    set(dirs)
    foreach(file IN LISTS brimtoneFormatFiles_${format})
      string(REPLACE "/" "\\" winFile "${file}")
      string(APPEND nsisText "  Delete \"\${folder}\\${winFile}\"\n")
      get_filename_component(dir ${file} DIRECTORY)
      while(dir)
        list(APPEND dirs ${dir})
        get_filename_component(dir ${dir} DIRECTORY)
      endwhile()
    endforeach()
    list(REMOVE_DUPLICATES dirs)
    list(SORT dirs ORDER DESCENDING)
    foreach(dir IN LISTS dirs)
      string(REPLACE "/" "\\" winDir "${dir}")
      string(APPEND nsisText "  RMDir \"\${folder}\\${winDir}\"\n")
    endforeach()
    string(APPEND nsisText "!macroend\n")
  endforeach()
  file(WRITE ${nsisFiles}.new "${nsisText}")
  file(COPY_FILE ${nsisFiles}.new ${nsisFiles} ONLY_IF_DIFFERENT)
  file(REMOVE ${nsisFiles}.new)
  set(CPACK_BRIMTONE_NSIS_FILES ${nsisFiles})
  set(CPACK_BRIMTONE_README ${windowsReadme})

  # Authenticode signing (cmake/sign.cmake, with osslsigncode): the modules
  # in the staging folder before they are packed, the installer and its
  # uninstaller as makensis writes them. Off unless a certificate is given.
  set(BRIMTONE_SIGN_CERT "" CACHE FILEPATH "Code-signing certificate (PEM, with its chain) for the Windows modules and installer")
  set(BRIMTONE_SIGN_KEY "" CACHE FILEPATH "The certificate's private key (PEM)")
  set(BRIMTONE_SIGN_PASSWORD_FILE "" CACHE FILEPATH "A file holding the key's password, if it has one")
  set(BRIMTONE_SIGN_TIMESTAMP_URL "" CACHE STRING "An RFC 3161 timestamp server to countersign with (none: no timestamp)")
  if(BRIMTONE_SIGN_CERT OR BRIMTONE_SIGN_KEY)
    if(NOT EXISTS "${BRIMTONE_SIGN_CERT}" OR NOT EXISTS "${BRIMTONE_SIGN_KEY}")
      message(FATAL_ERROR "signing needs both BRIMTONE_SIGN_CERT and BRIMTONE_SIGN_KEY, as existing files")
    endif()
    find_program(BRIMTONE_OSSLSIGNCODE osslsigncode REQUIRED)
  endif()
  # Under other names, so that cpack -D CPACK_BRIMTONE_SIGN_CERT=... can
  # sign with another certificate (cmake/cpack-generators.cmake).
  set(CPACK_BRIMTONE_CONFIGURED_SIGN_CERT "${BRIMTONE_SIGN_CERT}")
  set(CPACK_BRIMTONE_CONFIGURED_SIGN_KEY "${BRIMTONE_SIGN_KEY}")
  set(CPACK_BRIMTONE_CONFIGURED_SIGN_PASSWORD_FILE "${BRIMTONE_SIGN_PASSWORD_FILE}")
  set(CPACK_BRIMTONE_CONFIGURED_SIGN_TIMESTAMP_URL "${BRIMTONE_SIGN_TIMESTAMP_URL}")
  set(CPACK_BRIMTONE_CMAKE ${CMAKE_COMMAND})
  set(CPACK_BRIMTONE_SIGN_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/sign.cmake)
  set(CPACK_BRIMTONE_SIGN_FILES ${brimtoneModuleFiles})
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/sign-staged.cmake)
else()
  # Where Debian's own plug-in packages put theirs, and where hosts look:
  # lib/vst, lib/vst3 (bundles whole), lib/clap.
  brimtone_install_modules(lib/vst lib/vst3 lib/clap)

  # Debian's copyright file (machine-readable, the licence text indented)
  # and changelog (compressed without a timestamp), both in the package's
  # documentation folder.
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "marrowlynx <brimtone@marrowlynx.invalid>")
  set(debianDoc ${CMAKE_BINARY_DIR}/packaging/debian)
  file(STRINGS ${CPACK_RESOURCE_FILE_LICENSE} licenseLines)
  set(copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
                "Upstream-Name: Brimtone\nUpstream-Contact: ${CPACK_DEBIAN_PACKAGE_MAINTAINER}\n\n"
                "Files: *\nCopyright: 2026 marrowlynx\nLicense: Brimtone\n")
  foreach(line IN LISTS licenseLines)
    if(line STREQUAL "")
      set(line ".")
    endif()
    list(APPEND copyright " ${line}\n")
  endforeach()
  string(CONCAT copyright ${copyright})
  file(CONFIGURE OUTPUT ${debianDoc}/copyright CONTENT "${copyright}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${debianDoc}/changelog @ONLY)
  if(${PROJECT_SOURCE_DIR}/packaging/changelog.in IS_NEWER_THAN ${debianDoc}/changelog.gz)
    execute_process(COMMAND gzip -9nf -k ${debianDoc}/changelog RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${debianDoc}/changelog")
    endif()
  endif()
  # plughost's manual page, compressed as Debian keeps manual pages.
  if(TARGET plughost)
    set(manPage ${CMAKE_BINARY_DIR}/packaging/man/plughost.1)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/plughost.1 ${manPage} COPYONLY)
    if(${PROJECT_SOURCE_DIR}/packaging/plughost.1 IS_NEWER_THAN ${manPage}.gz)
      execute_process(COMMAND gzip -9nf -k ${manPage} RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "gzip failed on ${manPage}")
      endif()
    endif()
    install(FILES ${manPage}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT plughost)
  endif()
  install(FILES ${debianDoc}/copyright ${debianDoc}/changelog.gz DESTINATION share/doc/brimtone COMPONENT plugin)
  if(python IN_LIST CPACK_COMPONENTS_ALL)
    install(FILES ${debianDoc}/copyright ${debianDoc}/changelog.gz DESTINATION share/doc/python3-brimtone
            COMPONENT python EXCLUDE_FROM_ALL)
  endif()
  if(plughost IN_LIST CPACK_COMPONENTS_ALL)
    install(FILES ${debianDoc}/copyright ${debianDoc}/changelog.gz DESTINATION share/doc/plughost
            COMPONENT plughost EXCLUDE_FROM_ALL)
  endif()

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_NAME brimtone)
  set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME brimtone)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://marrowlynx.com/plugins/brimtone)
  # Each package's description: its own synopsis (under 80 characters), then
  # the long description. (cmake/cpack-generators.cmake keeps cpack from
  # putting CPACK_PACKAGE_DESCRIPTION_SUMMARY above each of them.)
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n"
    "Brimtone raises each block's loudest sample towards full scale, hard-limits\n"
    "the result and mixes it with the input under one Dry/Wet parameter.\n"
    ".\n"
    "This package holds the plug-in in the VST 2.4, VST3, CLAP and LV2 formats.")
  # python3-brimtone: the Python package, for Debian's python3 of this release.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-brimtone)
  set(CPACK_DEBIAN_PYTHON_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  string(CONCAT CPACK_DEBIAN_PYTHON_DESCRIPTION
    "Brimtone for Python 3: numpy arrays, plug-in hosting and Dask batches\n"
    "This package holds Brimtone for Python 3: the module brimtone processes\n"
    "numpy arrays through Brimtone and hosts any VST 2.4, VST3, CLAP or LV2\n"
    "plug-in; python3 -m brimtone batch processes audio files on one machine or\n"
    "on a Dask cluster, resuming where a stopped run ended.")
  # The compiled module is for one Python version; what it imports besides.
  math(EXPR pythonNext "${BRIMTONE_PYTHON_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_DEPENDS_EXTRA "python3 (>= 3.${BRIMTONE_PYTHON_MINOR}~), python3 (<< 3.${pythonNext}), "
                                        "python3-numpy, python3-tqdm, python3-distributed")
  string(CONCAT CPACK_DEBIAN_PYTHON_DEPENDS_EXTRA ${CPACK_DEBIAN_PYTHON_DEPENDS_EXTRA})
  # Byte-compiled when installed and cleaned away before removal, as
  # dh_python3 writes these scripts for Debian's own Python packages
  # (py3compile, py3clean): nothing of the package stays behind.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/python3-brimtone/postinst
                                                ${PROJECT_SOURCE_DIR}/packaging/python3-brimtone/prerm)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # plughost: the command-line host, with its manual page.
  set(CPACK_DEBIAN_PLUGHOST_PACKAGE_NAME plughost)
  set(CPACK_DEBIAN_PLUGHOST_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PLUGHOST_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PLUGHOST_PACKAGE_SUGGESTS brimtone)
  string(CONCAT CPACK_DEBIAN_PLUGHOST_DESCRIPTION
    "Command-line host that renders audio through VST, VST3, CLAP, LV2 plug-ins\n"
    "plughost loads plug-ins of every open format (a VST 2.4 library, a VST3\n"
    "bundle, a CLAP module, an LV2 plug-in by URI or bundle) and renders audio\n"
    "files through them, lining up their latency and measuring loudness (EBU\n"
    "R 128); shows what they announce to a host; checks them against what\n"
    "hosts rely on, each check in a process of its own; and times their\n"
    "process calls. It is the host Brimtone's plug-ins are tested with.")
  # The package's dependencies are read from its modules by dpkg-shlibdeps
  # (cmake/deb-depends.cmake) rather than by CPack's own run of it, which
  # would also add ldconfig calls to postinst and postrm for any library
  # below /usr/lib: plug-ins are not shared libraries.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-depends.cmake)
endif()

include(CPack)
