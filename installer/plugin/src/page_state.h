// A snapshot of the current page and of the three wizard buttons, so that a
// temporary look (confirmation, removal in progress) can be undone.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace eq {

struct ChildState {
  HWND window;
  bool visible;
};

struct ButtonState {
  HWND window;
  bool visible;
  bool enabled;
  std::wstring text;  // at most 255 characters
};

// Where the caret and selection of an edit box were.
struct EditSelection {
  DWORD start;
  DWORD end;
};

struct PageState {
  HWND page;  // the page dialog captured
  HWND focus;  // the installer's control that had the keyboard focus, or none
  // The focused control's selection when it is an edit box: the dialog
  // manager selects an edit box's whole text when it gives it the focus.
  std::optional<EditSelection> selection;
  std::wstring key;
  std::vector<ChildState> children;
  std::vector<ButtonState> buttons;  // controls 1, 2, 3 of the main window
};

PageState CapturePageState();
// Restores the state onto the page dialog it was taken from; when another page
// is current by now, that page is the installer's and nothing is restored. The
// focus goes back to the control that had it, with its selection, or to
// button 1.
void RestorePageState(const PageState& state);

// Gives the keyboard focus to a control of the main window the way the dialog
// manager does, so that the default push button follows it: Enter then answers
// what the focused button says.
void FocusControl(HWND control);

// Hides every direct child of the page dialog.
void HidePageChildren();

// Repaints the whole main window with its children, at once.
void RedrawMainWindowNow();

}  // namespace eq
