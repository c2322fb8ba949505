// The painted background of the main window and the page dialog, and the text
// colours of the labels drawn over it.
#pragma once

#include <windows.h>

namespace eq {

void PaintBackground(HWND window, HDC dc, bool main_window);

COLORREF TextColourFor(int control_id);

}  // namespace eq
