#include "fake_installer.h"

#include <windows.h>
#include <commctrl.h>

namespace eqtest {
namespace {

constexpr const wchar_t* kMainClass = L"EqTestInstaller";
constexpr const wchar_t* kPageClass = L"EqTestPage";

LRESULT CALLBACK InstallerProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Only the identifier is kept, so different notifications from one control look the same in the
  // log, and repeats stay as separate entries.
  if (message == WM_COMMAND) FakeInstaller::Commands().push_back(LOWORD(wparam));
  // The installer's window is a dialog: Tab moves the focus through it.
  if (message == WM_NEXTDLGCTL && LOWORD(lparam) == 0) {
    // With a zero low word in lparam, wparam is a direction: zero moves to the next control,
    // nonzero to the previous one.
    HWND next = GetNextDlgTabItem(window, GetFocus(), wparam != 0);
    if (next != nullptr) SetFocus(next);
    return 0;
  }
  if (message == WM_CLOSE) {
    ++FakeInstaller::Closes();
    return 0;  // the test decides when the window goes
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// TRUE stops the default dialog handling. For WM_CLOSE that handling would raise command 2
// (IDCANCEL, equal to kCancel), and a close would then also be logged as a Cancel click.
INT_PTR CALLBACK InstallerDialogProc(HWND, UINT message, WPARAM wparam, LPARAM) {
  if (message == WM_COMMAND) {
    FakeInstaller::Commands().push_back(LOWORD(wparam));
    return TRUE;
  }
  if (message == WM_CLOSE) {
    ++FakeInstaller::Closes();
    return TRUE;
  }
  return FALSE;  // the dialog manager's own handling, also of WM_INITDIALOG's focus
}

// An empty dialog template (controls are added as windows); the size is set in pixels later.
HWND CreateMainDialog() {
  // The three zero words after the header mean no menu, the standard dialog class and an empty
  // title. They must directly follow the header, because the system reads the template as one run
  // of memory.
  struct {
    DLGTEMPLATE head;
    WORD menu, window_class, title;
  } dialog_template{};
  dialog_template.head.style = kMainWindowStyle;
  dialog_template.head.cx = 300;
  dialog_template.head.cy = 200;
  HWND dialog = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), &dialog_template.head, nullptr,
                                           InstallerDialogProc, 0);
  SetWindowTextW(dialog, L"Emberquaint Secure Viewer Setup");
  // The same outer position and size as the plain window gets, so both kinds start with equal
  // geometry.
  SetWindowPos(dialog, nullptr, 20, 20, 503, 390, SWP_NOZORDER | SWP_NOACTIVATE);
  return dialog;
}

// Class names last for the whole process, so a second fixture must not register them again.
void RegisterClasses() {
  static bool registered = false;
  if (registered) return;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);
  WNDCLASSEXW main_class{};
  main_class.cbSize = sizeof main_class;
  main_class.lpfnWndProc = InstallerProc;
  main_class.hInstance = GetModuleHandleW(nullptr);
  main_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  main_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  main_class.lpszClassName = kMainClass;
  RegisterClassExW(&main_class);
  // The copy keeps InstallerProc, so clicks on page controls, which go to the page as their
  // parent, land in the same command log.
  WNDCLASSEXW page_class = main_class;
  page_class.lpszClassName = kPageClass;
  RegisterClassExW(&page_class);
  registered = true;
}

HWND Child(HWND parent, const wchar_t* window_class, const wchar_t* text, DWORD style, int id,
           int x = 10, int y = 10, int w = 80, int h = 20) {
  // For a child window the menu argument carries the control identifier, which GetDlgItem later
  // looks up.
  return CreateWindowExW(0, window_class, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

// Static because the window procedures have no FakeInstaller pointer; all instances share one log.
std::vector<int>& FakeInstaller::Commands() {
  static std::vector<int> commands;
  return commands;
}

int& FakeInstaller::Closes() {
  static int closes = 0;
  return closes;
}

FakeInstaller::FakeInstaller(const wchar_t* header_title, MainKind kind) {
  RegisterClasses();
  // Cleared before any window exists, so entries from an earlier instance don't leak into this
  // one.
  Commands().clear();
  Closes() = 0;
  const bool dialog = kind == MainKind::Dialog;
  main_ = dialog ? CreateMainDialog()
                 : CreateWindowExW(0, kMainClass, L"Emberquaint Secure Viewer Setup",
                                   kMainWindowStyle, 20, 20, 503, 390, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
  Child(main_, L"BUTTON", L"&Next >", (dialog ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP,
        kPrimary, 330, 330);
  Child(main_, L"BUTTON", L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, kCancel, 415, 330);
  Child(main_, L"BUTTON", L"< &Back", BS_PUSHBUTTON | WS_TABSTOP, kBack, 245, 330);
  Child(main_, L"STATIC", L"", 0, kPageArea, 0, 60, 497, 250);
  Child(main_, L"STATIC", header_title, 0, kHeaderTitle, 10, 5, 300, 20);
  Child(main_, L"STATIC", L"Nullsoft Install System", 0, kBranding, 10, 320, 150, 14);
  // The button style only affects drawing; this message tells the dialog manager which button
  // Enter presses. The dialog was created without controls, so it found no default by itself.
  if (dialog) SendMessageW(main_, DM_SETDEFID, kPrimary, 0);
}

FakeInstaller::~FakeInstaller() {
  // A test may already have destroyed the window. Destroying it also takes down the page and all
  // controls.
  if (IsWindow(main_)) DestroyWindow(main_);
  PumpMessages();
}

HWND FakeInstaller::MakePage(PageKind kind) {
  // Handles from an earlier call become invalid here.
  if (page_ != nullptr && IsWindow(page_)) DestroyWindow(page_);
  // WS_EX_CONTROLPARENT lets Tab navigation enter the page's controls. The rectangle matches the
  // kPageArea placeholder.
  page_ = CreateWindowExW(WS_EX_CONTROLPARENT, kPageClass, L"", WS_CHILD | WS_VISIBLE, 0, 60, 497,
                          250, main_, nullptr, GetModuleHandleW(nullptr), nullptr);
  switch (kind) {
    case PageKind::Empty:
      break;
    case PageKind::Directory:
      Child(page_, L"STATIC", L"Setup will install in the following folder.", 0, 1006);
      Child(page_, L"BUTTON", L"Destination Folder", BS_GROUPBOX, 1020);
      Child(page_, L"EDIT", L"C:\\Program Files\\Emberquaint", WS_BORDER | ES_AUTOHSCROLL, 1019);
      Child(page_, L"BUTTON", L"B&rowse...", BS_PUSHBUTTON | WS_TABSTOP, 1001);
      Child(page_, L"STATIC", L"Space required: 180 MB", 0, 1023);
      Child(page_, L"STATIC", L"Space available: 20 GB", 0, 1024);
      break;
    case PageKind::Progress:
      Child(page_, PROGRESS_CLASSW, L"", 0, 1004);
      Child(page_, L"STATIC", L"Extract: viewer.exe", 0, 1006);
      Child(page_, WC_LISTVIEWW, L"", LVS_REPORT | LVS_NOCOLUMNHEADER, 1016);
      Child(page_, L"BUTTON", L"Show &details", BS_PUSHBUTTON | WS_TABSTOP, 1027);
      // Child always adds WS_VISIBLE, so the list has to be hidden after creation.
      ShowWindow(GetDlgItem(page_, 1016), SW_HIDE);
      break;
    case PageKind::Finish:
      Child(page_, L"BUTTON", L"Open Emberquaint Secure Viewer", BS_AUTOCHECKBOX | WS_TABSTOP,
            6301);
      Child(page_, L"BUTTON", L"Create a desktop shortcut", BS_AUTOCHECKBOX | WS_TABSTOP, 6302);
      break;
    case PageKind::Uninstall:
      Child(page_, L"BUTTON", L"Keep my settings", BS_AUTOCHECKBOX | WS_TABSTOP, 6303);
      break;
    case PageKind::Maintenance:
      Child(page_, L"STATIC", L"Emberquaint Secure Viewer is already installed.", 0,
            kMaintenanceText);
      for (int k = 0; k < kMaintenanceOptions; ++k) {
        static const wchar_t* const kOptions[] = {L"Repair the installation",
                                                  L"Reinstall Emberquaint Secure Viewer",
                                                  L"Remove Emberquaint Secure Viewer"};
        // Identifiers run 1201, 1202, 1203. WS_GROUP on the first starts the group in which
        // choosing one option clears the others. kOptions needs an entry for each of
        // kMaintenanceOptions.
        Child(page_, L"BUTTON", kOptions[k],
              BS_AUTORADIOBUTTON | WS_TABSTOP | (k == 0 ? WS_GROUP : 0),
              kMaintenanceFirstOption + k);
      }
      // At 600, 380 it lies outside the 497 by 250 page, so it exists but is clipped from view.
      Child(page_, L"STATIC", L"extra", 0, kMaintenanceHighId, 600, 380, 50, 20);
      break;
  }
  return page_;
}

void PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Reposted so that an outer loop still sees the quit; without the break this loop would
      // fetch it again forever.
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace eqtest
