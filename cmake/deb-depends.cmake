# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) for the Debian package: reads the
# package's dependencies (the C library, at the version the modules need)
# from its staged modules with dpkg-shlibdeps, as CPack's own run of it
# would, without CPack's ldconfig calls in postinst and postrm.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps REQUIRED)
# Every ELF file in the staging folder: the modules of every format.
file(GLOB_RECURSE staged LIST_DIRECTORIES false ${CPACK_TEMPORARY_DIRECTORY}/*)
set(modules)
foreach(file IN LISTS staged)
  file(READ ${file} magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    list(APPEND modules ${file})
  endif()
endforeach()
if(NOT modules)
  message(FATAL_ERROR "no ELF file in the staging folder ${CPACK_TEMPORARY_DIRECTORY}")
endif()
# dpkg-shlibdeps wants a debian/control beside it; an empty one will do.
set(workDir ${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps)
file(REMOVE_RECURSE ${workDir})
file(WRITE ${workDir}/debian/control "")
execute_process(COMMAND ${DPKG_SHLIBDEPS} -O ${modules} WORKING_DIRECTORY ${workDir}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE ${workDir})
if(NOT rc EQUAL 0 OR NOT out MATCHES "^shlibs:Depends=(.+)$")
  message(FATAL_ERROR "dpkg-shlibdeps failed on ${modules}:\n${out}\n${err}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
message(STATUS "package dependencies: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
