#include "page_state.h"

#include "page_layout.h"
#include "plugin_state.h"
#include "window_children.h"

namespace eq {

namespace {

// The window's own visibility: IsWindowVisible is false for every control
// while the installer's window is still hidden, and a restore would then hide
// the page for good.
bool HasVisibleStyle(HWND window) {
  return window != nullptr && (GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) != 0;
}

}  // namespace

PageState CapturePageState() {
  PageState state;
  state.page = PageWindow;
  state.key = PageKey;
  for (HWND child : DirectChildren(PageWindow)) {
    state.children.push_back({child, HasVisibleStyle(child)});
  }
  for (int id : {IDC_PRIMARY, IDC_CANCEL, IDC_BACK}) {
    HWND button = GetDlgItem(MainWindow, id);
    wchar_t text[256] = {};
    if (button != nullptr) GetWindowTextW(button, text, 256);
    state.buttons.push_back({button, HasVisibleStyle(button),
                             button != nullptr && IsWindowEnabled(button) != FALSE, text});
  }
  return state;
}

void HidePageChildren() {
  for (HWND child : DirectChildren(PageWindow)) ShowWindow(child, SW_HIDE);
}

void RedrawMainWindowNow() {
  RedrawWindow(MainWindow, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void RestorePageState(const PageState& state) {
  if (state.page != PageWindow || PageWindow == nullptr || !IsWindow(PageWindow)) return;
  HidePageChildren();
  PageKey = state.key;
  for (const ChildState& child : state.children) {
    // Children destroyed since the capture are skipped.
    if (IsWindow(child.window)) ShowWindow(child.window, child.visible ? SW_SHOW : SW_HIDE);
  }
  LayoutPage();
  for (const ButtonState& button : state.buttons) {
    if (button.window == nullptr || !IsWindow(button.window)) continue;
    SetWindowTextW(button.window, button.text.c_str());
    EnableWindow(button.window, button.enabled ? TRUE : FALSE);
    ShowWindow(button.window, button.visible ? SW_SHOW : SW_HIDE);
  }
  RedrawMainWindowNow();
}

}  // namespace eq
