/*
 * Compares header names without regard to ASCII case and reads values and decimal lengths
 * strictly: one bad character gives nullopt, not a partial result.
 */
#include "platform/http_header.h"

#include "platform/http.h"

namespace eq::platform {

bool http_name_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::optional<std::uint64_t> http_decimal_length(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so n cannot wrap: after 1844674407370955161 a last digit 5 still
    // fits, a 6 is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::optional<std::string> http_header_text(const HttpReplyHead& head, std::string_view name) {
  for (const auto& [key, value] : head.headers) {
    // The first match decides: a value with a refused byte gives nullopt, just like an absent
    // header, and later duplicates are not tried.
    if (http_name_equals(key, name)) return http_value_text(value);
  }
  return std::nullopt;
}

std::optional<std::string> http_value_text(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  return std::string(value);
}

}  // namespace eq::platform
