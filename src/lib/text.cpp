/*
 * Decodes UTF-8 one code point at a time and builds validation, counting and trimming on that
 * single decoder, so they agree on what is well formed. The decoder moves the caller's position
 * only on success, which lets trimming probe a character without committing to it. ASCII
 * lower-casing works on bytes alone and needs no decoding.
 */
#include "lib/text.h"

namespace eq {

bool is_unicode_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::optional<char32_t> utf8_next(std::string_view s, std::size_t& pos) {
  if (pos >= s.size()) return std::nullopt;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(pos);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  int len;
  char32_t cp;
  // The smallest code point that needs this many bytes; a lower result is an overlong form, as C0
  // 80 would be for U+0000, and is refused below.
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2; cp = c & 0x1F; min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3; cp = c & 0x0F; min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4; cp = c & 0x07; min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + len > s.size()) return std::nullopt;
  for (int i = 1; i < len; ++i) {
    unsigned char cc = b(pos + i);
    if ((cc & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  pos += len;
  return cp;
}

bool is_valid_utf8(std::string_view s) { return utf8_length(s).has_value(); }

std::optional<std::size_t> utf8_length(std::string_view s) {
  std::size_t pos = 0, n = 0;
  while (pos < s.size()) {
    if (!utf8_next(s, pos)) return std::nullopt;
    ++n;
  }
  return n;
}

std::string_view trim_white_space(std::string_view s) {
  // Leading: decode forward.
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t p = start;
    auto cp = utf8_next(s, p);
    if (!cp || !is_unicode_white_space(*cp)) break;
    start = p;
  }
  // Trailing: step back over one whole character at a time.
  std::size_t end = s.size();
  while (end > start) {
    std::size_t back = end - 1;
    while (back > start && (static_cast<unsigned char>(s[back]) & 0xC0) == 0x80 && end - back < 4) --back;
    std::size_t p = back;
    auto cp = utf8_next(s, p);
    // With the bytes 61 20 80 the step back lands on the space, whose decoding stops one short of
    // `end`: the stray byte ends the trim and the space stays.
    if (!cp || p != end || !is_unicode_white_space(*cp)) break;
    end = back;
  }
  return s.substr(start, end - start);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace eq
