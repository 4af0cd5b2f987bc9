# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) for the Debian packages: reads each
# package's dependencies (the C library at the version its ELF files need,
# and for python3-brimtone the libraries its module links) from its staged
# files with dpkg-shlibdeps, as CPack's own run of it would, without CPack's
# ldconfig calls in postinst and postrm. CPACK_DEBIAN_<COMPONENT>_DEPENDS_EXTRA
# adds what no ELF file tells (python3-brimtone's Python packages).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps REQUIRED)

# One package per component, staged in a folder of its own; with one
# component only, the staging folder is the package's.
set(packages)
list(LENGTH CPACK_COMPONENTS_ALL componentCount)
if(componentCount GREATER 1)
  foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    if(NOT IS_DIRECTORY ${CPACK_TEMPORARY_DIRECTORY}/${component})
      message(FATAL_ERROR "no staging folder for ${component} in ${CPACK_TEMPORARY_DIRECTORY}")
    endif()
    list(APPEND packages ${component})
  endforeach()
else()
  set(packages whole)
endif()

foreach(component IN LISTS packages)
  if(component STREQUAL "whole")
    set(stage ${CPACK_TEMPORARY_DIRECTORY})
    set(upper "")
    set(variable CPACK_DEBIAN_PACKAGE_DEPENDS)
  else()
    set(stage ${CPACK_TEMPORARY_DIRECTORY}/${component})
    string(TOUPPER ${component} upper)
    set(variable CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS)
  endif()
  file(GLOB_RECURSE staged LIST_DIRECTORIES false ${stage}/*)
  set(elfFiles)
  foreach(file IN LISTS staged)
    file(READ ${file} magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      list(APPEND elfFiles ${file})
    endif()
  endforeach()
  if(NOT elfFiles)
    message(FATAL_ERROR "no ELF file in the staging folder ${stage}")
  endif()
  # dpkg-shlibdeps wants a debian/control beside it; an empty one will do.
  set(workDir ${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps)
  file(REMOVE_RECURSE ${workDir})
  file(WRITE ${workDir}/debian/control "")
  execute_process(COMMAND ${DPKG_SHLIBDEPS} -O ${elfFiles} WORKING_DIRECTORY ${workDir}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REMOVE_RECURSE ${workDir})
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^shlibs:Depends=(.+)$")
    message(FATAL_ERROR "dpkg-shlibdeps failed on ${elfFiles}:\n${out}\n${err}")
  endif()
  set(depends "${CMAKE_MATCH_1}")
  if(upper AND CPACK_DEBIAN_${upper}_DEPENDS_EXTRA)
    set(depends "${depends}, ${CPACK_DEBIAN_${upper}_DEPENDS_EXTRA}")
  endif()
  set(${variable} "${depends}")
  message(STATUS "${variable}: ${depends}")
endforeach()
