# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) once the files are in the staging
# folder and before they are packed: signs every Windows module there
# (CPACK_BRIMTONE_SIGN_FILES), when cpack has a certificate.
if(NOT CPACK_BRIMTONE_SIGN_CERT)
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/sign.cmake)
foreach(file IN LISTS CPACK_BRIMTONE_SIGN_FILES)
  # Staged all together, or in a folder per component or for all of them.
  file(GLOB roots LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
  set(staged)
  foreach(root IN ITEMS ${CPACK_TEMPORARY_DIRECTORY} ${roots})
    if(EXISTS ${root}/${file})
      set(staged ${root}/${file})
      break()
    endif()
  endforeach()
  if(NOT staged)
    message(FATAL_ERROR "${file} is not in the staging folder ${CPACK_TEMPORARY_DIRECTORY}")
  endif()
  brimtone_sign(${staged} "${CPACK_BRIMTONE_SIGN_CERT}" "${CPACK_BRIMTONE_SIGN_KEY}"
                "${CPACK_BRIMTONE_SIGN_PASSWORD_FILE}" "${CPACK_BRIMTONE_SIGN_TIMESTAMP_URL}")
endforeach()
