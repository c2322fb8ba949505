#include "window_fit.h"

#include "dpi_functions.h"
#include "plugin_state.h"
#include "scaling.h"

namespace eq {
namespace {

// A minimised window keeps its restored place apart from its icon, and moving
// the icon would not change it. That place is in workspace coordinates, which
// start at the primary monitor's work area (tool windows excepted).
void PlaceRestored(int left, int top, int width, int height) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!GetWindowPlacement(MainWindow, &placement)) return;
  if ((GetWindowLongW(MainWindow, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) == 0) {
    RECT primary_work{};
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &primary_work, 0)) {
      left -= primary_work.left;
      top -= primary_work.top;
    }
  }
  placement.rcNormalPosition = {left, top, left + width, top + height};
  placement.showCmd = IsWindowVisible(MainWindow) ? SW_SHOWMINNOACTIVE : SW_HIDE;
  SetWindowPlacement(MainWindow, &placement);
}

}  // namespace

void FitWindowToMonitor(UINT dpi, const RECT* rectangle) {
  HMONITOR monitor = rectangle != nullptr ? MonitorFromRect(rectangle, MONITOR_DEFAULTTONEAREST)
                                          : MonitorFromWindow(MainWindow, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(monitor, &info);
  const RECT& work = info.rcWork;
  int work_width = work.right - work.left;
  int work_height = work.bottom - work.top;

  RECT frame{0, 0, 0, 0};
  AdjustFrameForDpi(&frame, static_cast<DWORD>(GetWindowLongW(MainWindow, GWL_STYLE)),
                    static_cast<DWORD>(GetWindowLongW(MainWindow, GWL_EXSTYLE)), dpi);
  int frame_width = frame.right - frame.left;
  int frame_height = frame.bottom - frame.top;

  // The DPI's scale, unless the work area less a margin of 24 pixels is smaller.
  float candidates[3] = {
      static_cast<float>(dpi) / 96.0f,
      static_cast<float>(work_width - frame_width - 24) / static_cast<float>(kCanvasWidth),
      static_cast<float>(work_height - frame_height - 24) / static_cast<float>(kCanvasHeight),
  };
  float scale = candidates[0];
  for (float candidate : candidates) {
    if (candidate < scale) scale = candidate;
  }
  Scale = ClampedScale(scale);

  int window_width = frame_width + static_cast<int>(static_cast<double>(Scale) * kCanvasWidth + 0.5);
  int window_height =
      frame_height + static_cast<int>(static_cast<double>(Scale) * kCanvasHeight + 0.5);
  int left = work.left + (work_width - window_width) / 2;
  int top = work.top + (work_height - window_height) / 2;
  if (IsIconic(MainWindow)) {
    PlaceRestored(left, top, window_width, window_height);
    return;
  }
  SetWindowPos(MainWindow, nullptr, left, top, window_width, window_height,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace eq
