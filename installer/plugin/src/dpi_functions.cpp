/*
 * Looks up the newer DPI functions in user32 at each call and uses system-wide ones when the
 * lookup gives null.
 */
#include "dpi_functions.h"

namespace eq {
namespace {

template <typename Function>
Function User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  // The step through void* avoids a direct cast between unlike function pointer types.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

UINT SystemDpi() {
  HDC screen = GetDC(nullptr);
  int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  // Without a usable screen value the default of 96 applies, so the result is never 0.
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

}  // namespace

UINT WindowDpi(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  auto get_dpi = User32Function<GetDpiForWindowFunction>("GetDpiForWindow");
  // A missing function and a failed call both give 0 and lead to the system DPI.
  UINT dpi = get_dpi != nullptr ? get_dpi(window) : 0;
  return dpi != 0 ? dpi : SystemDpi();
}

void AdjustFrameForDpi(RECT* rectangle, DWORD style, DWORD extended_style, UINT dpi) {
  using AdjustFunction = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  auto adjust = User32Function<AdjustFunction>("AdjustWindowRectExForDpi");
  if (adjust != nullptr) {
    adjust(rectangle, style, FALSE, extended_style, dpi);
  } else {
    AdjustWindowRectEx(rectangle, style, FALSE, extended_style);
  }
}

}  // namespace eq
