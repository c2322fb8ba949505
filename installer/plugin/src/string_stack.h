// Reading and writing the installer's string stack.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "installer_interface.h"

namespace eq {

// Pops the top entry; an absent stack or an empty one gives an empty string.
std::wstring PopString(StackNode** stacktop);

// Bytes of a node for string_size characters (at least two: a digit and its
// NUL) behind the link, in the given size type; none when that type cannot
// hold them (a huge string_size on a 32-bit build).
template <typename Size>
constexpr std::optional<Size> NodeBytes(int string_size) {
  constexpr Size kLink = 8;
  Size chars = static_cast<Size>(string_size > 2 ? string_size : 2);
  if (chars > (std::numeric_limits<Size>::max() - kLink) / 2) return std::nullopt;
  return chars * 2 + kLink;
}

// Pushes the single digit n (0 or 1); nothing is pushed when no node can be
// allocated.
void PushDigit(StackNode** stacktop, int string_size, int n);

}  // namespace eq
