/*
 * Turns logical lengths into pixels with the shared Scale as it is at the call, so windows placed
 * earlier keep their size until placed again.
 */
#include "scaling.h"

#include "plugin_state.h"

namespace eq {

int Converted(double value) {
  return static_cast<int>(value * static_cast<double>(Scale) + 0.5);
}

int PenUnit() {
  int unit = static_cast<int>(static_cast<double>(Scale) + 0.5);
  return unit < 1 ? 1 : unit;
}

void PlaceLogical(HWND window, double x, double y, double width, double height) {
  if (window == nullptr) return;
  SetWindowPos(window, nullptr, Converted(x), Converted(y), Converted(width), Converted(height),
               SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace eq
