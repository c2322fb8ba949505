#include "frame_window.h"

#include <windows.h>
#include <commctrl.h>

#include "background.h"
#include "frame_layout.h"
#include "plugin_state.h"
#include "window_children.h"
#include "window_fit.h"

namespace eq {
namespace {

bool IsProgressKey() { return PageKey == L"installing" || PageKey == L"uninstalling"; }

// Show details: the details list takes the place of the page's labels.
void ShowDetailsList(HWND page) {
  for (int id = IDC_PAGE_TITLE; id <= IDC_PAGE_HEADING; ++id) {
    HWND label = GetDlgItem(page, id);
    if (label != nullptr) ShowWindow(label, SW_HIDE);
  }
  HWND details = GetDlgItem(page, IDC_DETAILS);
  if (details != nullptr) {
    SetWindowPos(details, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

}  // namespace

LRESULT CALLBACK FrameWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                 DWORD_PTR) {
  bool is_main = window == MainWindow;
  switch (message) {
    case WM_COMMAND:
      if (!is_main && PageKey == L"maintenance") {
        // The option cards follow the selection.
        InvalidateRect(window, nullptr, TRUE);
      } else if (!is_main && IsProgressKey() && LOWORD(wparam) == IDC_SHOW_DETAILS) {
        ShowDetailsList(window);
      }
      break;
    case WM_ERASEBKGND:
      if (!CanPaint()) break;
      PaintBackground(window, reinterpret_cast<HDC>(wparam), is_main);
      return 1;
    case WM_PAINT: {
      if (!CanPaint()) break;
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      PaintBackground(window, dc, is_main);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      auto control = reinterpret_cast<HWND>(lparam);
      // A static erases nothing before it draws: without the background
      // behind it, a changed text (the installer's status line) would be
      // drawn over the old one.
      if (message == WM_CTLCOLORSTATIC && HasClass(control, L"Static")) {
        PaintBackgroundBehind(window, control, dc, is_main);
      }
      SetTextColor(dc, TextColourFor(GetDlgCtrlID(control)));
      SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
    }
    case WM_DPICHANGED:
      if (is_main) {
        FitWindowToMonitor(LOWORD(wparam), reinterpret_cast<const RECT*>(lparam));
        LayoutFrame();
        return 0;
      }
      break;
    case WM_SIZE:
      // Restored from the taskbar or resized: a layout made meanwhile may
      // have used another size.
      if (is_main && (wparam == SIZE_RESTORED || wparam == SIZE_MAXIMIZED)) {
        LRESULT result = DefSubclassProc(window, message, wparam, lparam);
        LayoutFrame();
        return result;
      }
      break;
    case WM_NCDESTROY:
      RemoveWindowSubclass(window, FrameWindowProc, kFrameSubclass);
      if (window == PageWindow) PageWindow = nullptr;
      break;
    default:
      break;
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

}  // namespace eq
