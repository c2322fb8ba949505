/*
 * Judges credentials by their form alone: length, permitted characters and, for the proof, the
 * number of dots. The checks do not normalize, so surrounding spaces in a token fail unless the
 * caller has trimmed them first.
 */
#include "lib/credential_checks.h"

#include "lib/text.h"

namespace eq {

namespace {
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool valid_token(std::string_view t) {
  if (t.size() != 48) return false;
  for (char c : t)
    if (!is_hex(c)) return false;
  return true;
}

bool valid_email(std::string_view e) {
  if (e.empty() || e.size() > 254) return false;
  if (e.find('@') == std::string_view::npos) return false;
  std::size_t pos = 0;
  while (pos < e.size()) {
    auto cp = utf8_next(e, pos);
    if (!cp) return false;  // not UTF-8: no character to judge, so refuse
    // Compared as code points, because the control characters from 0x80 to 0x9F take two bytes in
    // UTF-8.
    if (*cp <= 0x1F || (*cp >= 0x7F && *cp <= 0x9F)) return false;
  }
  return true;
}
}  // namespace

bool is_valid_token_and_email(std::string_view token, std::string_view email) {
  return valid_token(token) && valid_email(email);
}

bool is_valid_viewer_proof(std::string_view p) {
  if (p.size() < 44 || p.size() > 2048) return false;
  int dots = 0;
  for (char c : p) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    if (!ok) return false;
    if (c == '.') ++dots;
  }
  // Exactly one dot: a proof with none, or with two as in "a.b.c", is refused whatever its length.
  return dots == 1;
}

std::string normalize_token_or_email(std::string_view text) { return ascii_lower(trim_white_space(text)); }

}  // namespace eq
