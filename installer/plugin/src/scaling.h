// Logical units of the 900 x 584 canvas to device pixels.
#pragma once

#include <windows.h>

namespace eq {

constexpr int kCanvasWidth = 900;
constexpr int kCanvasHeight = 584;

// Below half size the wizard's text is unreadable, and a work area smaller
// than the window frame would give a scale of zero or below: a window larger
// than such a work area is the lesser fault.
constexpr float kMinimumScale = 0.5f;
inline float ClampedScale(float scale) { return scale < kMinimumScale ? kMinimumScale : scale; }

// Integer part of value x Scale + 0.5, in double precision.
int Converted(double value);

// A pen of one unit: the converted 1, but at least 1 pixel.
int PenUnit();

// Places a window on a logical box, each number converted on its own; a
// missing window is skipped.
void PlaceLogical(HWND window, double x, double y, double width, double height);

}  // namespace eq
