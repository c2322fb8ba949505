# cmake -DIN=<pem file> -DOUT=<cpp file> -P embed_ca_bundle.cmake
# Writes the root certificates that the HTTP client trusts as a byte array.
if(NOT EXISTS "${IN}")
  message(FATAL_ERROR "CA bundle ${IN} not found")
endif()
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "CA bundle ${IN} is empty")
endif()
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN}; the HTTP client's only trust anchors.\n"
  "#include <cstddef>\n#include <string_view>\n"
  "namespace eq::platform {\n"
  "namespace { const unsigned char kBundle[${size}] = {${bytes}}; }\n"
  "std::string_view http_ca_bundle() { return {reinterpret_cast<const char*>(kBundle), sizeof kBundle}; }\n"
  "}  // namespace eq::platform\n")
file(RENAME "${OUT}.tmp" "${OUT}")
