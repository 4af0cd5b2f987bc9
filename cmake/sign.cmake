# Signs a Windows executable or DLL in place with an Authenticode signature
# (SHA-256), made by osslsigncode:
#
#   cmake -DFILE=<file> -DCERT=<certificate.pem> -DKEY=<key.pem>
#         [-DPASSWORD_FILE=<file>] [-DTIMESTAMP_URL=<RFC 3161 server>] -P sign.cmake
#
# CERT holds the signing certificate and the intermediate certificates up to
# the root; KEY its private key, in a file whose password, if any, is in
# PASSWORD_FILE. With TIMESTAMP_URL the signature is countersigned by that
# timestamp server, so that it stays valid after the certificate expires.
# Included by cmake/sign-staged.cmake for brimtone_sign().

function(brimtone_sign file cert key passwordFile timestampUrl)
  find_program(BRIMTONE_OSSLSIGNCODE osslsigncode)
  if(NOT BRIMTONE_OSSLSIGNCODE)
    message(FATAL_ERROR "osslsigncode not found (Debian package osslsigncode, see scripts/install-deps.sh)")
  endif()
  set(args -certs ${cert} -key ${key} -h sha256 -n Brimtone -i https://marrowlynx.com/plugins/brimtone)
  if(passwordFile)
    list(APPEND args -readpass ${passwordFile})
  endif()
  if(timestampUrl)
    list(APPEND args -ts ${timestampUrl})
  endif()
  set(signed ${file}.signed)
  file(REMOVE ${signed})
  execute_process(COMMAND ${BRIMTONE_OSSLSIGNCODE} sign ${args} -in ${file} -out ${signed}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    file(REMOVE ${signed})
    message(FATAL_ERROR "signing ${file} failed:\n${out}")
  endif()
  file(RENAME ${signed} ${file})
  message(STATUS "signed ${file}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT FILE OR NOT CERT OR NOT KEY)
    message(FATAL_ERROR "usage: cmake -DFILE=<file> -DCERT=<pem> -DKEY=<pem> [-DPASSWORD_FILE=..] [-DTIMESTAMP_URL=..] -P sign.cmake")
  endif()
  brimtone_sign("${FILE}" "${CERT}" "${KEY}" "${PASSWORD_FILE}" "${TIMESTAMP_URL}")
endif()
