/*
 * Copies well-formed UTF-8 through and replaces broken stretches in a single forward pass,
 * checking each lead byte and then its continuation bytes.
 */
#include "lib/utf8_lossy.h"

namespace eq {

std::string utf8_lossy(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // Length of the sequence and the range its second byte must lie in.
    std::size_t need = 0;
    // Narrowing the second byte's range refuses bad code points early: A0 after E0 and 90 after F0
    // rule out overlong forms, 9F after ED surrogates, 8F after F4 values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b == 0xE0) {
      need = 2, lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      need = 2;
    } else if (b == 0xED) {
      need = 2, hi = 0x9F;
    } else if (b == 0xF0) {
      need = 3, lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      need = 3;
    } else if (b == 0xF4) {
      need = 3, hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool whole = true;
    for (std::size_t k = 0; k < need; ++k, ++j) {
      unsigned char c = j < s.size() ? static_cast<unsigned char>(s[j]) : 0;
      unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
      if (j >= s.size() || c < min || c > max) {
        whole = false;
        break;
      }
    }
    if (whole) {
      out.append(s.substr(i, need + 1));
    } else {
      out += kReplacement;  // the bytes so far form one maximal subpart
    }
    // After a failure `j` rests on the offending byte, which is read again as a possible lead: E2
    // 82 41 gives one replacement and then 'A'.
    i = j;
  }
  return out;
}

}  // namespace eq
