// The five entry points that the installer script calls.
#include <cwchar>

#include <windows.h>
#include <commctrl.h>

#include "dpi_functions.h"
#include "frame_layout.h"
#include "frame_window.h"
#include "installer_interface.h"
#include "page_layout.h"
#include "page_state.h"
#include "plugin_state.h"
#include "plugin_unload.h"
#include "png_resource.h"
#include "scaling.h"
#include "string_stack.h"
#include "window_children.h"
#include "window_fit.h"

namespace eq {
namespace {

bool IsLiveWindow(HWND window) { return window != nullptr && IsWindow(window) != FALSE; }

void SetButtonText(int id, const wchar_t* text) {
  HWND button = GetDlgItem(MainWindow, id);
  if (button != nullptr) SetWindowTextW(button, text);
}

void ReplaceBitmap(GpBitmap*& slot, GpBitmap* bitmap) {
  if (slot != nullptr) GdipDisposeImage(slot);
  slot = bitmap;
}

// Page dialog handles arrive as decimal text; the low 32 bits carry the handle.
HWND ParseWindowHandle(const std::wstring& text) {
  unsigned long long value = std::wcstoull(text.c_str(), nullptr, 10);
  return reinterpret_cast<HWND>(static_cast<UINT_PTR>(static_cast<UINT32>(value)));
}

// While the confirmation runs, the installer never sees button 1, button 2 or
// a close request: they only end the nested loop.
LRESULT CALLBACK ConfirmCommandProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                    UINT_PTR, DWORD_PTR) {
  if (message == WM_CLOSE) {
    ConfirmResult = false;
    ConfirmDone = true;
    return 0;
  }
  if (message == WM_COMMAND && (LOWORD(wparam) == IDC_PRIMARY || LOWORD(wparam) == IDC_CANCEL)) {
    ConfirmResult = LOWORD(wparam) == IDC_PRIMARY;
    ConfirmDone = true;
    return 0;
  }
  if (message == WM_NCDESTROY) {
    // The window went without a decision (and perhaps without a quit).
    ConfirmResult = false;
    ConfirmDone = true;
    RemoveWindowSubclass(window, ConfirmCommandProc, kConfirmSubclass);
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

void RunConfirmLoop() {
  MSG message;
  while (!ConfirmDone && IsWindow(MainWindow)) {
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      // The installer's own loop must still see the quit.
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (got == -1) break;
    if (IsDialogMessageW(MainWindow, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace
}  // namespace eq

using namespace eq;

EQ_PLUGIN_EXPORT(Init) {
  (void)string_size;
  (void)variables;
  (void)stacktop;
  if (MainWindow != nullptr) return;
  // A call without the window would start GDI+ and register the unload
  // callback for nothing, and a later call with the window would do it again.
  if (!IsLiveWindow(hwndParent)) return;
  MainWindow = hwndParent;

  GdiplusStartupInput input;  // version 1, no callback, background thread, codecs
  if (GdiplusStartup(&GdiplusToken, &input, nullptr) != Ok) {
    GdiplusToken = 0;
    return;
  }
  if (extra != nullptr && extra->RegisterPluginCallback != nullptr) {
    extra->RegisterPluginCallback(ModuleHandle, OnPluginUnload);
  }
  ReplaceBitmap(PageIllustration, LoadPngResource(kIllustrationResource));
  ReplaceBitmap(ProductMark, LoadPngResource(kProductMarkResource));

  SetWindowSubclass(MainWindow, FrameWindowProc, kFrameSubclass, 0);
  for (HWND child : DirectChildren(MainWindow)) {
    int id = GetDlgCtrlID(child);
    if (id != IDC_PRIMARY && id != IDC_CANCEL && id != IDC_BACK && id != IDC_PAGE_AREA) {
      ShowWindow(child, SW_HIDE);
    }
  }
  FitWindowToMonitor(WindowDpi(MainWindow), nullptr);
  SetButtonText(IDC_CANCEL, L"Cancel");
  LayoutFrame();
  SetButtonText(IDC_BACK, L"Back");
}

EQ_PLUGIN_EXPORT(Page) {
  (void)hwndParent;
  (void)string_size;
  (void)variables;
  (void)extra;
  std::wstring handle_text = PopString(stacktop);
  std::wstring key = PopString(stacktop);
  PageKey = key;
  PageWindow = ParseWindowHandle(handle_text);
  // Without GDI+ (before Init, or Init stopped) the page keeps the
  // installer's own look.
  if (!IsLiveWindow(PageWindow) || !CanPaint()) return;

  SetWindowSubclass(PageWindow, FrameWindowProc, kFrameSubclass, 0);
  PlaceLogical(PageWindow, 0, 101, 900, 406);
  LayoutPage();
  LayoutFrame();
  SetButtonText(IDC_BACK, L"Back");
}

EQ_PLUGIN_EXPORT(ConfirmPrevious) {
  (void)hwndParent;
  (void)variables;
  (void)extra;
  if (!IsLiveWindow(MainWindow) || !IsLiveWindow(PageWindow)) {
    PushDigit(stacktop, string_size, 0);
    return;
  }
  PageState saved = CapturePageState();
  HidePageChildren();
  PageKey = L"uninstall";
  LayoutPage();

  SetButtonText(IDC_PRIMARY, L"Uninstall");
  EnableWindow(GetDlgItem(MainWindow, IDC_PRIMARY), TRUE);
  EnableWindow(GetDlgItem(MainWindow, IDC_CANCEL), TRUE);
  ShowWindow(GetDlgItem(MainWindow, IDC_BACK), SW_HIDE);

  ConfirmDone = false;
  ConfirmResult = false;
  SetWindowSubclass(MainWindow, ConfirmCommandProc, kConfirmSubclass, 0);
  FocusControl(GetDlgItem(MainWindow, IDC_CANCEL));
  RedrawMainWindowNow();
  RunConfirmLoop();
  RemoveWindowSubclass(MainWindow, ConfirmCommandProc, kConfirmSubclass);

  bool confirmed = ConfirmResult;
  RestorePageState(saved);
  PushDigit(stacktop, string_size, confirmed ? 1 : 0);
}

EQ_PLUGIN_EXPORT(BeginPreviousRemoval) {
  (void)hwndParent;
  (void)string_size;
  (void)variables;
  (void)stacktop;
  (void)extra;
  if (!IsLiveWindow(MainWindow) || !IsLiveWindow(PageWindow)) return;
  HeldPageState.reset();
  HeldPageState = std::make_unique<PageState>(CapturePageState());
  HidePageChildren();
  PageKey = L"uninstalling";
  LayoutPage();
  for (int id : {IDC_PRIMARY, IDC_CANCEL, IDC_BACK}) {
    EnableWindow(GetDlgItem(MainWindow, id), FALSE);
  }
  RedrawMainWindowNow();
}

EQ_PLUGIN_EXPORT(EndPreviousRemoval) {
  (void)hwndParent;
  (void)string_size;
  (void)variables;
  (void)stacktop;
  (void)extra;
  if (!HeldPageState) return;
  std::unique_ptr<PageState> held = std::move(HeldPageState);
  RestorePageState(*held);
}
