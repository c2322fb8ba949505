/*
 * Arranges the current page dialog to match PageKey. LayoutPage picks one layout function, which
 * writes the plug-in's labels through SetLabel and places, re-fonts or subclasses the installer's
 * controls where that page has them. Boxes are logical units handed to PlaceLogical, and GetFont
 * sizes fonts by the current Scale, so Scale has to be up to date before a layout runs. A layout
 * can be run again: labels are found by identifier and updated rather than created twice.
 */
#include "page_layout.h"

#include <windows.h>
#include <commctrl.h>

#include "check_box.h"
#include "font_cache.h"
#include "labels.h"
#include "plugin_state.h"
#include "progress_bar.h"
#include "push_button.h"
#include "scaling.h"
#include "window_children.h"

namespace eq {
namespace {

constexpr const wchar_t* kProduct = L"Emberquaint Secure Viewer";

HWND PageControl(int id) { return GetDlgItem(PageWindow, id); }

void SendFont(HWND control, HFONT font) {
  if (control != nullptr) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

// Without GDI+ the control keeps its own drawing. Repeated layouts do not stack procedures,
// because SetWindowSubclass with the same procedure and id only updates the existing entry.
void Subclass(HWND control, SUBCLASSPROC procedure) {
  if (control != nullptr && CanPaint()) {
    SetWindowSubclass(control, procedure, kControlSubclass, 0);
  }
}

// The three recurring slots.
void SetTitle(const wchar_t* text) {
  SetLabel(PageWindow, IDC_PAGE_TITLE, text, 40, 27, 465, 94, GetFont(31, 700));
}
void SetLead(const wchar_t* text) {
  SetLabel(PageWindow, IDC_PAGE_LEAD, text, 40, 139, 450, 62, GetFont(18, 400));
}
void SetBody(const wchar_t* text) {
  SetLabel(PageWindow, IDC_PAGE_BODY, text, 40, 218, 450, 67, GetFont(16, 400));
}

// The larger title ends at 175 (27 + 148), below the shared lead slot's top at 139, so this page
// gives its own boxes instead of using the three slots.
void LayoutWelcome() {
  SetLabel(PageWindow, IDC_PAGE_TITLE, L"Welcome to Emberquaint Secure Viewer", 40, 27, 375, 148,
           GetFont(36, 700));
  SetLabel(PageWindow, IDC_PAGE_LEAD,
           L"Open protected files with the official Emberquaint desktop app.", 40, 180, 450, 62,
           GetFont(18, 400));
  SetLabel(PageWindow, IDC_PAGE_BODY,
           L"View supported protected content with identity watermarks and owner-controlled "
           L"access.",
           40, 258, 450, 67, GetFont(16, 400));
  SetLabel(PageWindow, IDC_PAGE_NOTE, L"Select Next to continue.", 40, 356, 455, 28,
           GetFont(16, 400));
}

void LayoutDirectory(HFONT default_font) {
  SetTitle(L"Choose installation location");
  SetLead(L"Select where Emberquaint Secure Viewer will be installed.");
  // Empty text hides the body label. Its slot runs from 218 to 285 and would overlap the heading
  // at 214 and the folder box at 247.
  SetBody(L"");
  // Identifier 1006 is the intro text here but the status line on the progress pages, so hiding it
  // is right only for this page key.
  for (int id : {IDC_DIR_INTRO, IDC_DIR_GROUP, IDC_SPACE_REQUIRED, IDC_SPACE_AVAILABLE}) {
    HWND control = PageControl(id);
    if (control != nullptr) ShowWindow(control, SW_HIDE);
  }
  SetLabel(PageWindow, IDC_PAGE_HEADING, L"Installation folder", 40, 214, 450, 24,
           GetFont(15, 600));
  HWND edit = PageControl(IDC_FOLDER_EDIT);
  HWND browse = PageControl(IDC_BROWSE);
  PlaceLogical(edit, 40, 247, 340, 39);
  PlaceLogical(browse, 392, 247, 98, 39);
  SendFont(edit, default_font);
  SendFont(browse, default_font);
  if (browse != nullptr) SetWindowTextW(browse, L"Browse");
  Subclass(browse, PushButtonProc);
  SetLabel(PageWindow, IDC_PAGE_NOTE,
           L"The app will be installed for this Windows account using the selected location, "
           L"when supported by the installer configuration.",
           40, 314, 455, 65, GetFont(14, 400));
}

void LayoutReady() {
  SetTitle(L"Ready to install");
  SetLead(L"Emberquaint Secure Viewer is ready to be installed on your computer.");
  SetBody(L"The app will be configured to open supported Emberquaint links.");
}

// Serves both the installing and the uninstalling page; the flag picks the texts, and only
// installing gets the heading above the bar.
void LayoutProgress(bool installing, HFONT default_font) {
  SetTitle(installing ? L"Installing Emberquaint Secure Viewer"
                      : L"Uninstall Emberquaint Secure Viewer");
  SetLead(installing ? L"The application is being installed."
                     : L"This will remove Emberquaint Secure Viewer from your computer.");
  SetBody(L"");
  if (installing) {
    SetLabel(PageWindow, IDC_PAGE_HEADING, L"Installation progress", 40, 226, 450, 25,
             default_font);
  }
  HWND progress = PageControl(IDC_PROGRESS);
  HWND status = PageControl(IDC_STATUS);
  HWND show_details = PageControl(IDC_SHOW_DETAILS);
  PlaceLogical(progress, 40, 264, 452, 12);
  PlaceLogical(status, 40, 293, 452, 30);
  PlaceLogical(show_details, 40, 347, 130, 34);
  // The list spans 24 to 336, the same area as the title, bar and status line, and ends above the
  // details button at 347.
  PlaceLogical(PageControl(IDC_DETAILS), 40, 24, 452, 312);
  Subclass(progress, ProgressBarProc);
  SendFont(status, GetFont(13, 400));
  SendFont(show_details, GetFont(14, 400));
  Subclass(show_details, PushButtonProc);
}

void LayoutFinish(HFONT default_font) {
  SetTitle(L"Emberquaint Secure Viewer is ready");
  SetLead(L"Installation completed successfully.");
  SetBody(L"You can now open supported protected links using the Emberquaint desktop app.");
  HWND first = PageControl(IDC_FINISH_OPTION1);
  HWND second = PageControl(IDC_FINISH_OPTION2);
  PlaceLogical(first, 40, 315, 455, 28);
  PlaceLogical(second, 40, 354, 455, 28);
  // SendFont and Subclass skip a null handle, so a page may have fewer than two options.
  for (HWND option : {first, second}) {
    SendFont(option, default_font);
    Subclass(option, CheckBoxProc);
  }
}

void LayoutUninstall(HFONT default_font) {
  SetTitle(L"Uninstall Emberquaint Secure Viewer");
  SetLead(L"This will remove Emberquaint Secure Viewer from your computer.");
  SetBody(L"Do you want to continue?");
  HWND option = PageControl(IDC_UNINSTALL_OPTION);
  PlaceLogical(option, 40, 330, 455, 32);
  SendFont(option, default_font);
  Subclass(option, CheckBoxProc);
}

void LayoutRemoved() {
  SetTitle(L"Emberquaint Secure Viewer has been removed.");
  SetLead(L"");
  SetBody(L"");
}

// Takes its title from the installer's own header text, cut to 255 characters, and falls back to a
// fixed one when that is missing or empty. The options have no fixed identifiers here, so they are
// recognised by window class.
void LayoutMaintenance(HFONT default_font) {
  wchar_t title[256] = {};
  HWND header = GetDlgItem(MainWindow, IDC_HEADER_TITLE);
  if (header != nullptr) GetWindowTextW(header, title, 256);
  SetLabel(PageWindow, IDC_PAGE_TITLE, title[0] != L'\0' ? title : L"Emberquaint Secure Viewer Setup",
           40, 27, 455, 88, GetFont(31, 700));
  int placed_buttons = 0;
  for (HWND child : DirectChildren(PageWindow)) {
    // Skips the plug-in's own labels. The title set above is a Static too and would otherwise be
    // moved into the text box below.
    if (GetDlgCtrlID(child) >= kFirstPluginId) continue;
    if (HasClass(child, L"Static")) {
      PlaceLogical(child, 40, 139, 452, 70);
    } else if (HasClass(child, L"Button")) {
      // Lets long captions wrap. The bit is added to the current style, so the button's kind and
      // visibility are kept.
      SetWindowLongW(child, GWL_STYLE, GetWindowLongW(child, GWL_STYLE) | BS_MULTILINE);
      // Buttons stack in the order DirectChildren gives them: the first at 235, the second at 309,
      // each 44 high with a gap of 30.
      PlaceLogical(child, 56, 235 + 74 * placed_buttons, 420, 44);
      ++placed_buttons;
      Subclass(child, CheckBoxProc);
    }
    SendFont(child, default_font);
  }
}

}  // namespace

// PageKey must already name the page, which is why RestorePageState sets it before calling.
// LayoutFrame calls this after updating Scale, so the fonts and boxes agree.
void LayoutPage() {
  HFONT default_font = GetFont(16, 400);
  if (PageWindow == nullptr || !IsWindow(PageWindow)) return;
  const std::wstring& key = PageKey;
  if (key == L"welcome") {
    LayoutWelcome();
  } else if (key == L"directory") {
    LayoutDirectory(default_font);
  } else if (key == L"ready") {
    LayoutReady();
  } else if (key == L"installing" || key == L"uninstalling") {
    LayoutProgress(key == L"installing", default_font);
  } else if (key == L"finish") {
    LayoutFinish(default_font);
  } else if (key == L"uninstall") {
    LayoutUninstall(default_font);
  } else if (key == L"removed") {
    LayoutRemoved();
  } else if (key == L"maintenance") {
    LayoutMaintenance(default_font);
  }
}

}  // namespace eq
