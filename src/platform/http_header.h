// Reading HTTP header names and values, shared by the client, its engine and the callers
// that take a length from a reply head.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace eq::platform {

// Header names match without regard to ASCII case.
bool http_name_equals(std::string_view a, std::string_view b);

// One header value as text; none when it holds bytes other than visible ASCII and tab (the
// rule of http_header_text, for callers that look at every field of a name).
std::optional<std::string> http_value_text(std::string_view value);

// A length written as decimal digits only (no sign, no space), within 64 bits; none for
// anything else, the empty text included.
std::optional<std::uint64_t> http_decimal_length(std::string_view text);

}  // namespace eq::platform
