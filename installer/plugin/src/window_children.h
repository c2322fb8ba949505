// Direct children of a window, in child (Z) order.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace eq {

std::vector<HWND> DirectChildren(HWND parent);

// Class name compared without regard to case, read with room for 32 characters.
bool HasClass(HWND window, const wchar_t* class_name);

}  // namespace eq
