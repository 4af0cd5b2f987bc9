# Install layout and the packages cpack makes from it: a Debian package on
# Linux, a zip on Windows. Only the plug-in component goes into them.

set(CPACK_PACKAGE_NAME Brimtone)
set(CPACK_PACKAGE_VENDOR marrowlynx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Stereo effect (VST 2.4, VST3, CLAP, LV2) that rides each block's gain to full scale")
set(CPACK_COMPONENTS_ALL plugin)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # The zip holds the DLL and a short text on where to put it, at its top.
  install(TARGETS Brimtone LIBRARY DESTINATION . COMPONENT plugin RUNTIME DESTINATION . COMPONENT plugin)
  set(windowsReadme ${CMAKE_BINARY_DIR}/packaging/README.txt)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt.in ${windowsReadme} @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${windowsReadme} DESTINATION . COMPONENT plugin)
  # The VST3 bundle, whole, at the top of the zip.
  install(TARGETS Brimtone_vst3 LIBRARY DESTINATION Brimtone.vst3/Contents/${BRIMTONE_VST3_ARCH_FOLDER} COMPONENT plugin
          RUNTIME DESTINATION Brimtone.vst3/Contents/${BRIMTONE_VST3_ARCH_FOLDER} COMPONENT plugin)
  install(FILES ${BRIMTONE_VST3_BUNDLE}/Contents/Resources/moduleinfo.json
          DESTINATION Brimtone.vst3/Contents/Resources COMPONENT plugin)
  # The CLAP module, beside it.
  install(TARGETS Brimtone_clap LIBRARY DESTINATION . COMPONENT plugin RUNTIME DESTINATION . COMPONENT plugin)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGE_FILE_NAME Brimtone-${PROJECT_VERSION}-win64)
else()
  # Where Debian's own VST 2 plug-in packages put theirs, and where hosts look.
  install(TARGETS Brimtone LIBRARY DESTINATION lib/vst COMPONENT plugin)
  # The VST3 bundle, whole, where hosts look for system-wide VST3 plug-ins.
  install(TARGETS Brimtone_vst3 LIBRARY DESTINATION lib/vst3/Brimtone.vst3/Contents/${BRIMTONE_VST3_ARCH_FOLDER}
          COMPONENT plugin)
  install(FILES ${BRIMTONE_VST3_BUNDLE}/Contents/Resources/moduleinfo.json
          DESTINATION lib/vst3/Brimtone.vst3/Contents/Resources COMPONENT plugin)
  # Where CLAP hosts look for system-wide modules.
  install(TARGETS Brimtone_clap LIBRARY DESTINATION lib/clap COMPONENT plugin)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_NAME brimtone)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "marrowlynx <brimtone@marrowlynx.invalid>")
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  # The synopsis line is CPACK_PACKAGE_DESCRIPTION_SUMMARY.
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Brimtone raises each block's loudest sample towards full scale, hard-limits\n"
    "the result and mixes it with the input under one Dry/Wet parameter.")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
