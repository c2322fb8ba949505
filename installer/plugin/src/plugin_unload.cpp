/*
 * Detaches the plug-in from the installer's windows, then frees its images, fonts and GDI+. The
 * subclass procedures come off first, because a message sent to one after the library is unloaded
 * would jump into code that is gone. Handles are cleared as they are freed, so a second call finds
 * nothing to free twice.
 */
#include "plugin_unload.h"

#include <windows.h>
#include <commctrl.h>

#include "check_box.h"
#include "frame_window.h"
#include "installer_interface.h"
#include "labels.h"
#include "plugin_state.h"
#include "progress_bar.h"
#include "push_button.h"

namespace eq {
namespace {

// Runs for each descendant of the main window without checking what it carries; removing an absent
// property or subclass does nothing.
BOOL CALLBACK RemoveSubclassesProc(HWND window, LPARAM) {
  RemovePropW(window, kFontProperty);
  RemovePropW(window, kHoverProperty);
  RemoveWindowSubclass(window, LabelFontProc, kLabelSubclass);
  RemoveWindowSubclass(window, CheckBoxProc, kControlSubclass);
  RemoveWindowSubclass(window, PushButtonProc, kControlSubclass);
  RemoveWindowSubclass(window, ProgressBarProc, kControlSubclass);
  RemoveWindowSubclass(window, FrameWindowProc, kFrameSubclass);
  return TRUE;
}

}  // namespace

UINT_PTR __cdecl OnPluginUnload(int kind) {
  if (kind != NSPIM_UNLOAD && kind != NSPIM_GUIUNLOAD) return 0;
  if (PageWindow != nullptr && IsWindow(PageWindow)) {
    RemoveWindowSubclass(PageWindow, FrameWindowProc, kFrameSubclass);
  }
  if (MainWindow != nullptr && IsWindow(MainWindow)) {
    EnumChildWindows(MainWindow, RemoveSubclassesProc, 0);
    RemoveWindowSubclass(MainWindow, FrameWindowProc, kFrameSubclass);
  }
  // Images must be disposed before GdiplusShutdown, as no GDI+ call is allowed after it.
  if (PageIllustration != nullptr) GdipDisposeImage(PageIllustration);
  if (ProductMark != nullptr) GdipDisposeImage(ProductMark);
  PageIllustration = nullptr;
  ProductMark = nullptr;
  for (const FontCacheEntry& entry : FontCache) {
    if (entry.font != nullptr) DeleteObject(entry.font);
  }
  FontCache.clear();
  if (GdiplusToken != 0) {
    GdiplusShutdown(GdiplusToken);
    GdiplusToken = 0;
  }
  return 0;
}

}  // namespace eq
