// The per-monitor DPI functions, looked up at run time: they came with
// Windows 10 1607, and importing them by name would keep the installer from
// starting on older Windows.
#pragma once

#include <windows.h>

namespace eq {

// The window's DPI; where Windows cannot tell it, the system DPI.
UINT WindowDpi(HWND window);

// Grows the rectangle by a window frame for the DPI; where Windows has no
// per-DPI frames, by the frame of the system DPI.
void AdjustFrameForDpi(RECT* rectangle, DWORD style, DWORD extended_style, UINT dpi);

}  // namespace eq
