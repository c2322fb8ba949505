/*
 * Creates or updates static text controls and pins a font to each. SetLabel stores the font as a
 * window property, and LabelFontProc answers the font messages from that property, so it is set
 * before WM_SETFONT is sent. The property and the subclass are both removed when the label's
 * window is destroyed.
 */
#include "labels.h"

#include <windows.h>
#include <commctrl.h>

#include "plugin_state.h"
#include "scaling.h"

namespace eq {

void SetLabel(HWND parent, int id, const wchar_t* text, double x, double y, double width,
              double height, HFONT font) {
  HWND label = GetDlgItem(parent, id);
  if (label != nullptr) {
    SetWindowTextW(label, text);
  } else {
    // Created with no size; PlaceLogical gives it its box below.
    label = CreateWindowExW(0, L"STATIC", text, WS_CHILD | WS_VISIBLE | SS_NOPREFIX, 0, 0, 0, 0,
                            parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                            ModuleHandle, nullptr);
    if (label == nullptr) return;
  }
  SetPropW(label, kFontProperty, font);
  SetWindowSubclass(label, LabelFontProc, kLabelSubclass, 0);
  PlaceLogical(label, x, y, width, height);
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  ShowWindow(label, text[0] != L'\0' ? SW_SHOW : SW_HIDE);
}

// Keeps the label's font whatever the installer sends it.
LRESULT CALLBACK LabelFontProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                               DWORD_PTR) {
  switch (message) {
    case WM_SETFONT: {
      HANDLE font = GetPropW(window, kFontProperty);
      // The sender's font is swapped for the stored one before the control sees it, so a font sent
      // to every control leaves the label unchanged.
      if (font != nullptr) wparam = reinterpret_cast<WPARAM>(font);
      break;
    }
    case WM_GETFONT: {
      HANDLE font = GetPropW(window, kFontProperty);
      if (font != nullptr) return reinterpret_cast<LRESULT>(font);
      break;
    }
    case WM_NCDESTROY:
      RemovePropW(window, kFontProperty);
      RemoveWindowSubclass(window, LabelFontProc, kLabelSubclass);
      break;
    default:
      break;
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

}  // namespace eq
