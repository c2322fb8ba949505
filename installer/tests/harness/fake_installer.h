// An installer-like main window with the controls the plug-in relies on, and
// page dialogs with the controls of each kind of page.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace eqtest {

constexpr DWORD kMainWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// Control identifiers of the installer.
constexpr int kPrimary = 1;
constexpr int kCancel = 2;
constexpr int kBack = 3;
constexpr int kPageArea = 1018;
constexpr int kHeaderTitle = 1037;
constexpr int kBranding = 1028;

// Which controls a page dialog carries.
enum class PageKind { Empty, Directory, Progress, Finish, Uninstall, Maintenance };

// The main window of a real installer is a dialog (class #32770) whose default
// push button is button 1; a plain window has no dialog manager behind it.
enum class MainKind { Window, Dialog };

class FakeInstaller {
 public:
  // Main window with buttons 1 ("&Next >"), 2 and 3 ("< &Back"), the page area
  // placeholder, the header title (with the given text) and a branding text.
  explicit FakeInstaller(const wchar_t* header_title = L"Emberquaint Secure Viewer Setup",
                         MainKind kind = MainKind::Window);
  FakeInstaller(const FakeInstaller&) = delete;
  FakeInstaller& operator=(const FakeInstaller&) = delete;
  ~FakeInstaller();

  HWND main() const { return main_; }
  HWND Button(int id) const { return GetDlgItem(main_, id); }

  // A new page dialog on the main window; the previous one is destroyed.
  HWND MakePage(PageKind kind);
  HWND page() const { return page_; }

  // WM_COMMAND identifiers and closes that reached the installer's own procedures.
  static std::vector<int>& Commands();
  static int& Closes();

 private:
  HWND main_ = nullptr;
  HWND page_ = nullptr;
};

// Maintenance page: its static text and option radio buttons, plus one child
// with an identifier of the plug-in's range.
constexpr int kMaintenanceText = 1200;
constexpr int kMaintenanceFirstOption = 1201;
constexpr int kMaintenanceOptions = 3;
constexpr int kMaintenanceHighId = 6150;

// Drains the thread's message queue.
void PumpMessages();

}  // namespace eqtest
