// Text helpers the program relies on: Unicode White_Space trimming and ASCII lower-casing,
// both over UTF-8 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace eq {

// True for the code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);
// Removes leading and trailing White_Space characters. Bytes that are not valid UTF-8 are
// never trimmed.
std::string_view trim_white_space(std::string_view text);
// Only 'A'-'Z' change.
std::string ascii_lower(std::string_view text);
bool is_valid_utf8(std::string_view text);

// Decodes the UTF-8 sequence at `pos`; none for an invalid sequence. Advances `pos`.
std::optional<char32_t> utf8_next(std::string_view text, std::size_t& pos);
// Code points in `text`, or none when it is not valid UTF-8.
std::optional<std::size_t> utf8_length(std::string_view text);

}  // namespace eq
