# Read by cpack for each package generator, after CPackConfig.cmake
# (CPACK_PROJECT_CONFIG_FILE, set in cmake/packaging.cmake).

# On Windows the zip and the installer share one name but for the suffix.
if(CPACK_BRIMTONE_WINDOWS_FILE_NAME)
  if(CPACK_GENERATOR STREQUAL "NSIS")
    set(CPACK_PACKAGE_FILE_NAME ${CPACK_BRIMTONE_WINDOWS_FILE_NAME}-setup)
  else()
    set(CPACK_PACKAGE_FILE_NAME ${CPACK_BRIMTONE_WINDOWS_FILE_NAME})
  endif()
endif()

# Signing: with the certificate the tree was configured with, unless cpack
# is told another one (cpack -D CPACK_BRIMTONE_SIGN_CERT=... and _KEY=...;
# the tests sign with a throwaway certificate of their own).
foreach(setting IN ITEMS CERT KEY PASSWORD_FILE TIMESTAMP_URL)
  if(NOT DEFINED CPACK_BRIMTONE_SIGN_${setting})
    set(CPACK_BRIMTONE_SIGN_${setting} "${CPACK_BRIMTONE_CONFIGURED_SIGN_${setting}}")
  endif()
endforeach()

# Debian: every package's description starts with its own synopsis
# (cmake/packaging.cmake); cpack would put the summary above each.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
endif()
