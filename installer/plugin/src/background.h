// The painted background of the main window and the page dialog, and the text
// colours of the labels drawn over it.
#pragma once

#include <windows.h>

namespace eq {

void PaintBackground(HWND window, HDC dc, bool main_window);

// Paints the window's background into a child control's device context, so
// that a transparent static repaints what lies behind its old text.
void PaintBackgroundBehind(HWND window, HWND control, HDC control_dc, bool main_window);

COLORREF TextColourFor(int control_id);

}  // namespace eq
