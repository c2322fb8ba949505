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

bool InMainWindow(HWND window) {
  return window != nullptr && MainWindow != nullptr && IsChild(MainWindow, window) != FALSE;
}

// A control that can take the focus: it and every parent up to the main window
// are visible and enabled.
bool CanTakeFocus(HWND control) {
  if (!InMainWindow(control) || IsWindow(control) == FALSE) return false;
  for (HWND w = control; w != nullptr && w != MainWindow; w = GetParent(w)) {
    if (!HasVisibleStyle(w) || IsWindowEnabled(w) == FALSE) return false;
  }
  return true;
}

// Edit boxes say so to the dialog manager, which then selects their whole
// text on every focus it gives them.
bool HasSelection(HWND control) {
  return control != nullptr &&
         (SendMessageW(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) != 0;
}

std::optional<EditSelection> SelectionOf(HWND control) {
  if (!HasSelection(control)) return std::nullopt;
  // Through the pointers: the result packs each end into 16 bits.
  DWORD start = 0;
  DWORD end = 0;
  SendMessageW(control, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
               reinterpret_cast<LPARAM>(&end));
  return EditSelection{start, end};
}

// The removal look disables the focused button, which leaves no control with
// the focus; the keyboard would do nothing until a click. An edit box gets its
// caret and selection back too, or the next key typed would replace its text.
void RestoreFocus(HWND previous, const std::optional<EditSelection>& selection) {
  if (IsWindowVisible(MainWindow) == FALSE) return;  // nothing to type into yet
  HWND now = GetFocus();
  if (now != nullptr && now != MainWindow && !InMainWindow(now)) return;  // another window has it
  HWND target = CanTakeFocus(previous) ? previous : GetDlgItem(MainWindow, IDC_PRIMARY);
  if (!CanTakeFocus(target)) return;
  FocusControl(target);
  if (target == previous && selection.has_value() && HasSelection(target)) {
    SendMessageW(target, EM_SETSEL, selection->start, selection->end);
  }
}

}  // namespace

PageState CapturePageState() {
  PageState state;
  state.page = PageWindow;
  HWND focus = GetFocus();
  state.focus = InMainWindow(focus) ? focus : nullptr;
  state.selection = SelectionOf(state.focus);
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
  RestoreFocus(state.focus, state.selection);
  RedrawMainWindowNow();
}

void FocusControl(HWND control) {
  SendMessageW(MainWindow, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
  // A main window that is no dialog ignores the message.
  if (GetFocus() != control) SetFocus(control);
}

}  // namespace eq
