// Subclass procedure shared by the main window and the page dialog: painted
// background, transparent label text, DPI changes.
#pragma once

#include <windows.h>

namespace eq {

LRESULT CALLBACK FrameWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                 UINT_PTR id, DWORD_PTR data);

}  // namespace eq
