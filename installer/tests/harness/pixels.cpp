/*
 * Turns a window's client area into an array of 32-bit pixels and checks colours in it for tests.
 * Capture repaints and then goes through Read, which copies the picture by way of a memory bitmap,
 * so the result no longer depends on the window. The checks fetch pixels through At, measure them
 * with Distance and put both colours into the failure text. SaveBmp writes the same array to disk.
 */
#include "pixels.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace eqtest {

Colour FromArgb(uint32_t argb) {
  return {static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
          static_cast<int>(argb & 0xFF)};
}

int Distance(Colour a, Colour b) {
  // Channels are not summed: (10, 20, 30) against (13, 18, 30) differs by 3, 2 and 0, so the
  // distance is 3.
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

std::string Describe(Colour colour) {
  // The room is for more than six digits: the -1000 that At gives outside the picture prints as
  // FFFFFC18 per channel, 25 characters in all.
  char text[32];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.r, colour.g, colour.b);
  return text;
}

Pixels Pixels::Capture(HWND window) {
  // RDW_UPDATENOW gets the painting done before the call returns; without it Read could copy the
  // old picture.
  RedrawWindow(window, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  return Read(window);
}

Pixels Pixels::Read(HWND window) {
  Pixels pixels;
  RECT client{};
  GetClientRect(window, &client);
  pixels.width_ = client.right;
  pixels.height_ = client.bottom;
  pixels.bits_.assign(static_cast<size_t>(pixels.width_) * pixels.height_, 0);
  // An empty client area, as of a minimised window, ends here with no pixels, before a bitmap of
  // no size is asked for.
  if (pixels.width_ <= 0 || pixels.height_ <= 0) return pixels;

  HDC source = GetDC(window);
  HDC memory = CreateCompatibleDC(source);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = pixels.width_;
  info.bmiHeader.biHeight = -pixels.height_;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, pixels.width_, pixels.height_, source, 0, 0, SRCCOPY);
  // GDI may batch drawing calls, so the blit has to be flushed before the bitmap's memory is read
  // directly.
  GdiFlush();
  // The copy must come before DeleteObject, which frees the memory that bits points to.
  std::copy_n(static_cast<const uint32_t*>(bits), pixels.bits_.size(), pixels.bits_.begin());
  // A bitmap cannot be deleted properly while it is selected into a device context, so the
  // previous one goes back first.
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, source);
  return pixels;
}

bool Pixels::SaveBmp(const std::wstring& path) const {
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16.
  int row_bytes = (width_ * 3 + 3) & ~3;
  BITMAPFILEHEADER file{};
  BITMAPINFOHEADER info{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(row_bytes) * height_;
  info.biSize = sizeof info;
  info.biWidth = width_;
  // A negative height marks the rows as top-down, the order in which bits_ holds them.
  info.biHeight = -height_;
  info.biPlanes = 1;
  info.biBitCount = 24;
  std::vector<BYTE> data(static_cast<size_t>(row_bytes) * height_, 0);
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      uint32_t pixel = bits_[static_cast<size_t>(y) * width_ + x];
      BYTE* out = &data[static_cast<size_t>(y) * row_bytes + x * 3];
      // A 24-bit BMP stores blue, green, red; the top byte of the pixel is dropped.
      out[0] = pixel & 0xFF;
      out[1] = (pixel >> 8) & 0xFF;
      out[2] = (pixel >> 16) & 0xFF;
    }
  }
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(handle, &file, sizeof file, &written, nullptr) &&
            WriteFile(handle, &info, sizeof info, &written, nullptr) &&
            WriteFile(handle, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  CloseHandle(handle);
  return ok;
}

Colour Pixels::At(int x, int y) const {
  // Outside the picture each channel is -1000, at least 1000 away from a real channel value, so
  // such a point fails at ordinary tolerances instead of reading past the array.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {-1000, -1000, -1000};
  return FromArgb(bits_[static_cast<size_t>(y) * width_ + x]);
}

Colour Pixels::Closest(int left, int top, int right, int bottom, Colour target) const {
  Colour best = At(left, top);
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      // Both box edges are inclusive. The strict comparison keeps the first of equally close
      // pixels, going row by row from the top left.
      if (Distance(At(x, y), target) < Distance(best, target)) best = At(x, y);
    }
  }
  return best;
}

::testing::AssertionResult ColourNear(const Pixels& pixels, int x, int y, uint32_t argb,
                                      int tolerance) {
  Colour actual = pixels.At(x, y);
  Colour expected = FromArgb(argb);
  if (Distance(actual, expected) <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                       << Describe(actual) << ", expected " << Describe(expected)
                                       << " within " << tolerance;
}

::testing::AssertionResult ColourInBox(const Pixels& pixels, int left, int top, int right,
                                       int bottom, uint32_t argb, int tolerance) {
  Colour expected = FromArgb(argb);
  Colour best = pixels.Closest(left, top, right, bottom, expected);
  if (Distance(best, expected) <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "closest pixel of (" << left << ", " << top << ")-("
                                       << right << ", " << bottom << ") is " << Describe(best)
                                       << ", expected " << Describe(expected) << " within "
                                       << tolerance;
}

}  // namespace eqtest
