# Makes the test build's certificate authorities in ${CMAKE_BINARY_DIR}/test-ca at configure
# time (once; delete the folder to make new ones):
#   ca.pem / ca.key               the test CA that the test build's HTTP client trusts
#   server.pem / server.key       localhost, 127.0.0.1 and ::1, signed by the test CA
#   rogue-ca.pem, rogue-server.*  the same names signed by a CA that nothing trusts
set(EQ_TEST_CA_DIR ${CMAKE_BINARY_DIR}/test-ca)
include_guard(GLOBAL)

function(eq_make_test_ca)
  set(dir ${EQ_TEST_CA_DIR})
  if(EXISTS ${dir}/server.pem AND EXISTS ${dir}/rogue-server.pem)
    return()
  endif()
  find_program(EQ_OPENSSL openssl REQUIRED)
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/server.ext
    "basicConstraints=critical,CA:FALSE\n"
    "keyUsage=critical,digitalSignature,keyEncipherment\n"
    "extendedKeyUsage=serverAuth\n"
    "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n")
  foreach(prefix "" "rogue-")
    set(steps
      "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 -keyout ${prefix}ca.key -out ${prefix}ca.pem -subj /CN=Emberquaint-${prefix}test-CA -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
      "req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ${prefix}server.key -out ${prefix}server.csr -subj /CN=localhost"
      "x509 -req -in ${prefix}server.csr -CA ${prefix}ca.pem -CAkey ${prefix}ca.key -CAcreateserial -days 3650 -extfile server.ext -out ${prefix}server.pem")
    foreach(step ${steps})
      separate_arguments(args UNIX_COMMAND "${step}")
      execute_process(COMMAND ${EQ_OPENSSL} ${args} WORKING_DIRECTORY ${dir}
                      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "making the test CA failed: openssl ${step}\n${err}")
      endif()
    endforeach()
  endforeach()
endfunction()

eq_make_test_ca()
