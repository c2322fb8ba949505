/*
 * Draws a progress control as a rounded pill while the control itself keeps the range and
 * position. ProgressBarProc lets the control handle a range or position message first and then
 * invalidates it; Paint reads the values back and fills the share that ProgressFraction gives. A
 * control with the marquee style is left entirely to its own drawing.
 */
#include "progress_bar.h"

#include <windows.h>
#include <commctrl.h>

#include "gdiplus_flat.h"
#include "plugin_state.h"
#include "rounded_rect.h"

namespace eq {
namespace {

constexpr ARGB kTrack = 0xFFDFEDFC;
constexpr ARGB kFill = 0xFF1769FF;

void Paint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client{};
  GetClientRect(window, &client);
  auto w = static_cast<float>(client.right - client.left);
  auto h = static_cast<float>(client.bottom - client.top);
  PBRANGE range{};
  SendMessageW(window, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
  auto position = static_cast<int>(SendMessageW(window, PBM_GETPOS, 0, 0));
  float fraction = ProgressFraction(range.iLow, range.iHigh, position);

  GpGraphics* graphics = nullptr;
  if (GdipCreateFromHDC(dc, &graphics) == Ok) {
    GdipSetSmoothingMode(graphics, SmoothingModeAntiAlias);
    GpPath* pill = nullptr;
    if (GdipCreatePath(FillModeAlternate, &pill) == Ok) {
      // A radius of half the height makes both ends full half circles.
      AddRoundedRect(pill, 0, 0, w, h, h * 0.5f);
      GpSolidFill* track = nullptr;
      if (GdipCreateSolidFill(kTrack, &track) == Ok) {
        GdipFillPath(graphics, track, pill);
        GdipDeleteBrush(track);
      }
      if (fraction > 0) {
        // Clipped to the pill, so the filled part keeps its rounded ends.
        GdipSetClipPath(graphics, pill, CombineModeReplace);
        GpSolidFill* fill = nullptr;
        if (GdipCreateSolidFill(kFill, &fill) == Ok) {
          GdipFillRectangle(graphics, fill, 0, 0, w * fraction, h);
          GdipDeleteBrush(fill);
        }
      }
      GdipDeletePath(pill);
    }
    GdipDeleteGraphics(graphics);
  }
  EndPaint(window, &paint);
}

}  // namespace

// An empty or reversed range gives 0, which also avoids dividing by zero, and a position outside
// the range is clamped. With low 0, high 200 and position 50 the result is 0.25, which fills 113
// of a bar 452 wide.
float ProgressFraction(int low, int high, int position) {
  // The differences need 64 bits: a range may span every int.
  auto offset = static_cast<long long>(position) - low;
  auto span = static_cast<long long>(high) - low;
  float fraction =
      span > 0 ? static_cast<float>(static_cast<double>(offset) / static_cast<double>(span)) : 0.0f;
  if (fraction < 0) return 0;
  if (fraction > 1) return 1;
  return fraction;
}

LRESULT CALLBACK ProgressBarProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                 DWORD_PTR) {
  // Read on each message, so a change of the marquee style takes effect without subclassing again.
  if ((GetWindowLongW(window, GWL_STYLE) & PBS_MARQUEE) != 0) {
    return DefSubclassProc(window, message, wparam, lparam);
  }
  switch (message) {
    case WM_ERASEBKGND:
      // Reports the background as erased, so the bar is not wiped between two position updates.
      return 1;
    case WM_PAINT:
      Paint(window);
      return 0;
    case PBM_SETRANGE:
    case PBM_SETPOS:
    case PBM_DELTAPOS:
    case PBM_SETRANGE32: {
      LRESULT result = DefSubclassProc(window, message, wparam, lparam);
      InvalidateRect(window, nullptr, FALSE);
      return result;
    }
    case WM_NCDESTROY: {
      // The control gets its last message through the chain before the subclass is taken off.
      LRESULT result = DefSubclassProc(window, message, wparam, lparam);
      RemoveWindowSubclass(window, ProgressBarProc, kControlSubclass);
      return result;
    }
    default:
      return DefSubclassProc(window, message, wparam, lparam);
  }
}

}  // namespace eq
