// Owner-drawn look of the wizard buttons and of the pages' push buttons.
#pragma once

#include <windows.h>

namespace eq {

LRESULT CALLBACK PushButtonProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                UINT_PTR id, DWORD_PTR data);

}  // namespace eq
