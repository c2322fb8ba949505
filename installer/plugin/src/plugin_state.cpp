/*
 * Defines the shared state and its starting values. page_state.h is needed because destroying
 * HeldPageState requires the complete PageState type.
 */
#include "plugin_state.h"

#include "page_state.h"

namespace eq {

HWND MainWindow = nullptr;
HWND PageWindow = nullptr;
std::wstring PageKey;
float Scale = 1.0f;
std::vector<FontCacheEntry> FontCache;
GpBitmap* PageIllustration = nullptr;
GpBitmap* ProductMark = nullptr;
ULONG_PTR GdiplusToken = 0;
std::unique_ptr<PageState> HeldPageState;
bool ConfirmDone = false;
bool ConfirmResult = false;
HMODULE ModuleHandle = nullptr;

}  // namespace eq
