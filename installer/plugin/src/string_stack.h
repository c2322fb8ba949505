// Reading and writing the installer's string stack.
#pragma once

#include <string>

#include "installer_interface.h"

namespace eq {

// Pops the top entry; an absent stack or an empty one gives an empty string.
std::wstring PopString(StackNode** stacktop);

// Pushes the single digit n (0 or 1); nothing is pushed when no node can be
// allocated.
void PushDigit(StackNode** stacktop, int string_size, int n);

}  // namespace eq
