// Owner-drawn look of check boxes, radio buttons and maintenance options.
#pragma once

#include <windows.h>

namespace eq {

LRESULT CALLBACK CheckBoxProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                              UINT_PTR id, DWORD_PTR data);

}  // namespace eq
