# The HTTP client's root certificates, embedded at build time (no system store at run time).
# The test build trusts only the test CA made in the build tree.
if(EQ_TEST_BUILD)
  include(${PROJECT_SOURCE_DIR}/tests/test_service/test_ca.cmake)
  set(eq_default_ca_bundle ${EQ_TEST_CA_DIR}/ca.pem)
else()
  set(eq_default_ca_bundle /etc/ssl/certs/ca-certificates.crt)
endif()
set(EQ_CA_BUNDLE "" CACHE FILEPATH "PEM file of the roots the HTTP client trusts (empty: the build's default)")
if(EQ_CA_BUNDLE)
  set(eq_ca_bundle ${EQ_CA_BUNDLE})
else()
  set(eq_ca_bundle ${eq_default_ca_bundle})
endif()
set(eq_ca_bundle_cpp ${CMAKE_BINARY_DIR}/generated/http_ca_bundle_data.cpp)
add_custom_command(
  OUTPUT ${eq_ca_bundle_cpp}
  COMMAND ${CMAKE_COMMAND} -DIN=${eq_ca_bundle} -DOUT=${eq_ca_bundle_cpp} -P ${CMAKE_CURRENT_LIST_DIR}/embed_ca_bundle.cmake
  DEPENDS ${eq_ca_bundle} ${CMAKE_CURRENT_LIST_DIR}/embed_ca_bundle.cmake
  COMMENT "Embedding the HTTP client's root certificates from ${eq_ca_bundle}")
target_sources(eq_platform PRIVATE ${eq_ca_bundle_cpp})
