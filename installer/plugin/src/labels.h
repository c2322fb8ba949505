// The plug-in's own text labels: static windows that keep their font.
#pragma once

#include <windows.h>

namespace eq {

// Sets or creates the label with that identifier on the parent and places it
// on the logical box; an empty text hides it.
void SetLabel(HWND parent, int id, const wchar_t* text, double x, double y, double width,
              double height, HFONT font);

LRESULT CALLBACK LabelFontProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                               UINT_PTR id, DWORD_PTR data);

}  // namespace eq
