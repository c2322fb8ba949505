#include "frame_layout.h"

#include <windows.h>
#include <commctrl.h>

#include "font_cache.h"
#include "labels.h"
#include "page_layout.h"
#include "plugin_state.h"
#include "push_button.h"
#include "scaling.h"

namespace eq {

// The maker's web domain, shown in the footer.
constexpr const wchar_t* kFooterText = L"emberquaint.com";

void LayoutFrame() {
  // Before Init there is no main window to measure; the scale stays as it is.
  // Without GDI+ (Init stopped) the installer keeps its own frame.
  if (MainWindow == nullptr || !IsWindow(MainWindow) || !CanPaint()) return;
  RECT client{};
  GetClientRect(MainWindow, &client);
  // A minimised window has no client area: the last good scale stays, and the
  // frame is laid out again when the window is restored.
  if (!IsIconic(MainWindow) && client.right > client.left) {
    Scale = ClampedScale(static_cast<float>(client.right - client.left) /
                         static_cast<float>(kCanvasWidth));
  }

  SetLabel(MainWindow, IDC_HEADER_WORDMARK, L"Emberquaint", 94, 28, 185, 43, GetFont(28, 700));
  SetLabel(MainWindow, IDC_HEADER_PRODUCT, L"Secure Viewer", 300, 36, 250, 31, GetFont(19, 400));
  SetLabel(MainWindow, IDC_FOOTER_TEXT, kFooterText, 40, 536, 240, 27, GetFont(16, 400));

  HFONT button_font = GetFont(17, 600);
  for (int id : {IDC_PRIMARY, IDC_CANCEL, IDC_BACK}) {
    HWND button = GetDlgItem(MainWindow, id);
    if (button == nullptr) continue;
    SetWindowSubclass(button, PushButtonProc, kControlSubclass, 0);
    SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(button_font), TRUE);
  }
  PlaceLogical(GetDlgItem(MainWindow, IDC_PRIMARY), 726, 526, 126, 44);
  PlaceLogical(GetDlgItem(MainWindow, IDC_CANCEL), 594, 526, 116, 44);
  PlaceLogical(GetDlgItem(MainWindow, IDC_BACK), 478, 526, 100, 44);
  PlaceLogical(GetDlgItem(MainWindow, IDC_PAGE_AREA), 0, 101, 900, 406);

  if (PageWindow != nullptr && IsWindow(PageWindow)) {
    PlaceLogical(PageWindow, 0, 101, 900, 406);
    LayoutPage();
  }
  RedrawWindow(MainWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

}  // namespace eq
