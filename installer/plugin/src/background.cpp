/*
 * Paints the gradient, separators, images and option cards that lie behind the installer's
 * controls, and picks the label colours. Both public paint functions go through PaintBackgroundAt,
 * which draws in the window's client coordinates and shifts them when the target belongs to a
 * child control. What comes on top of the gradient depends on main_window and on the shared
 * PageKey. A GDI+ object that cannot be created is left out and the rest is still drawn.
 */
#include "background.h"

#include "plugin_state.h"
#include "rounded_rect.h"
#include "scaling.h"
#include "window_children.h"

namespace eq {
namespace {

constexpr ARGB kGradientStart = 0xFFFFFFFF;
constexpr ARGB kGradientEnd = 0xFFF2FAFF;
constexpr ARGB kSeparator = 0xFFD5E7F6;
// The check box painter has the same two fills as kFace and kSelectedCard. Change them together,
// or the control shows as a patch on its card.
constexpr ARGB kCardFill = 0xFFFCFEFF;
constexpr ARGB kCardFillSelected = 0xFFEBF5FF;
constexpr ARGB kCardOutline = 0xFFCFE1F4;
constexpr ARGB kCardOutlineSelected = 0xFF448FFF;

// A null bitmap leaves its place empty.
void DrawImage(GpGraphics* graphics, GpBitmap* image, double x, double y, double width,
               double height) {
  if (image == nullptr) return;
  GdipDrawImageRectI(graphics, image, Converted(x), Converted(y), Converted(width),
                     Converted(height));
}

// The width is already in device pixels and must not go through Converted again, unlike the fixed
// positions.
void DrawSeparators(GpGraphics* graphics, GpPen* pen, int width) {
  if (pen == nullptr) return;
  GdipDrawLineI(graphics, pen, 0, Converted(100), width, Converted(100));
  GdipDrawLineI(graphics, pen, 0, Converted(508), width, Converted(508));
  GdipDrawLineI(graphics, pen, Converted(282), Converted(34), Converted(282), Converted(66));
}

// Maintenance options sit on cards that follow their check state.
void DrawOptionCards(GpGraphics* graphics, HWND page) {
  // Counts buttons only, so other children do not shift the cards. The third button has k = 2 and
  // its card starts at 226 + 148 = 374; cards are 62 high, which leaves a gap of 12.
  int k = 0;
  for (HWND child : DirectChildren(page)) {
    if (!HasClass(child, L"Button")) continue;
    bool checked = SendMessageW(child, BM_GETCHECK, 0, 0) == BST_CHECKED;
    GpPath* path = nullptr;
    if (GdipCreatePath(FillModeAlternate, &path) == Ok) {
      AddRoundedRect(path, static_cast<float>(Converted(40)),
                     static_cast<float>(Converted(226 + 74 * k)), static_cast<float>(Converted(452)),
                     static_cast<float>(Converted(62)), static_cast<float>(Converted(10)));
      GpSolidFill* fill = nullptr;
      if (GdipCreateSolidFill(checked ? kCardFillSelected : kCardFill, &fill) == Ok) {
        GdipFillPath(graphics, fill, path);
        GdipDeleteBrush(fill);
      }
      GpPen* outline = nullptr;
      if (GdipCreatePen1(checked ? kCardOutlineSelected : kCardOutline,
                         static_cast<REAL>(PenUnit()), UnitWorld, &outline) == Ok) {
        GdipDrawPath(graphics, outline, path);
        GdipDeletePen(outline);
      }
      GdipDeletePath(path);
    }
    // Advances even when a card could not be drawn, so that later cards stay with their buttons.
    ++k;
  }
}

}  // namespace

// Paints the client area of the window; (dx, dy) is where the device
// context's origin lies in the window's client area.
void PaintBackgroundAt(HWND window, HDC dc, bool main_window, int dx, int dy) {
  RECT client{};
  GetClientRect(window, &client);
  int w = client.right - client.left;
  int h = client.bottom - client.top;
  GpGraphics* graphics = nullptr;
  if (GdipCreateFromHDC(dc, &graphics) != Ok) return;
  // For a control at (40, 226) the shift is (-40, -226), which brings that point of the window to
  // the control's own corner.
  if (dx != 0 || dy != 0) {
    GdipTranslateWorldTransform(graphics, static_cast<REAL>(-dx), static_cast<REAL>(-dy),
                                MatrixOrderPrepend);
  }
  GdipSetSmoothingMode(graphics, SmoothingModeAntiAlias);
  GdipSetInterpolationMode(graphics, InterpolationModeHighQualityBicubic);

  GpPointF from{0, 0};
  GpPointF to{static_cast<REAL>(w), static_cast<REAL>(h)};
  GpLineGradient* gradient = nullptr;
  if (GdipCreateLineBrush(&from, &to, kGradientStart, kGradientEnd, WrapModeTile, &gradient) ==
      Ok) {
    GdipFillRectangleI(graphics, gradient, 0, 0, w, h);
  }
  GpPen* separator = nullptr;
  if (GdipCreatePen1(kSeparator, static_cast<REAL>(PenUnit()), UnitWorld, &separator) != Ok) {
    // Null is what DrawSeparators and the cleanup below test for.
    separator = nullptr;
  }

  if (main_window) {
    DrawImage(graphics, ProductMark, 38, 27, 43, 43);
    DrawSeparators(graphics, separator, w);
  } else {
    DrawImage(graphics, PageIllustration, 520, 20, 344, 344);
    if (PageKey == L"maintenance") DrawOptionCards(graphics, window);
  }

  if (separator != nullptr) GdipDeletePen(separator);
  if (gradient != nullptr) GdipDeleteBrush(gradient);
  GdipDeleteGraphics(graphics);
}

void PaintBackground(HWND window, HDC dc, bool main_window) {
  PaintBackgroundAt(window, dc, main_window, 0, 0);
}

// Mapping the control's (0, 0) into the window gives the offset at which its piece of the
// background begins.
void PaintBackgroundBehind(HWND window, HWND control, HDC control_dc, bool main_window) {
  POINT origin{0, 0};
  MapWindowPoints(control, window, &origin, 1);
  PaintBackgroundAt(window, control_dc, main_window, origin.x, origin.y);
}

COLORREF TextColourFor(int control_id) {
  switch (control_id) {
    case IDC_PAGE_TITLE:
    case IDC_HEADER_WORDMARK:
      return RGB(7, 26, 59);
    case IDC_FOOTER_TEXT:
      return RGB(23, 105, 255);
    default:
      return RGB(73, 97, 127);
  }
}

}  // namespace eq
