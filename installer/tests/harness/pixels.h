// Reading back what a window painted: its client area copied into a bitmap.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace eqtest {

struct Colour {
  int r;
  int g;
  int b;
};

// From 0xAARRGGBB (the alpha is ignored).
Colour FromArgb(uint32_t argb);

// Largest difference of one channel.
int Distance(Colour a, Colour b);

std::string Describe(Colour colour);

class Pixels {
 public:
  // Repaints the window with its children at once, then copies its client area.
  static Pixels Capture(HWND window);
  // Copies the client area as it stands, without repainting.
  static Pixels Read(HWND window);

  Colour At(int x, int y) const;
  int width() const { return width_; }
  int height() const { return height_; }

  // Writes a 24-bit BMP file (for looking at a failure).
  bool SaveBmp(const std::wstring& path) const;

  // The pixel of the box closest to the colour.
  Colour Closest(int left, int top, int right, int bottom, Colour target) const;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<uint32_t> bits_;
};

::testing::AssertionResult ColourNear(const Pixels& pixels, int x, int y, uint32_t argb,
                                      int tolerance);

// Some pixel of the box is within tolerance of the colour.
::testing::AssertionResult ColourInBox(const Pixels& pixels, int left, int top, int right,
                                       int bottom, uint32_t argb, int tolerance);

}  // namespace eqtest
