// Sizing and centring the installer's main window for its monitor.
#pragma once

#include <windows.h>

namespace eq {

// Sets Scale from the DPI and the work area and sizes and centres the main
// window; with a rectangle, on the monitor nearest to it.
void FitWindowToMonitor(UINT dpi, const RECT* rectangle);

}  // namespace eq
