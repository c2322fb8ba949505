// Owner-drawn look of the installer's progress bar: a filled pill.
#pragma once

#include <windows.h>

namespace eq {

LRESULT CALLBACK ProgressBarProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                 UINT_PTR id, DWORD_PTR data);

// The filled fraction, 0 to 1; an empty or reversed range gives 0.
float ProgressFraction(int low, int high, int position);

}  // namespace eq
