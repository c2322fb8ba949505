/*
 * Draws check boxes and radio buttons while their behaviour stays with the window procedure
 * beneath the subclass. CheckBoxProc answers WM_PAINT with Paint, which draws the mark with GDI+
 * and then the label and focus rectangle with GDI. The check state is not stored here: Paint asks
 * the control for it each time, so a message that changes the look is passed on first and a
 * repaint requested after.
 */
#include "check_box.h"

#include <windows.h>
#include <commctrl.h>

#include "font_cache.h"
#include "plugin_state.h"
#include "rounded_rect.h"
#include "scaling.h"

namespace eq {
namespace {

constexpr ARGB kMark = 0xFF1769FF;
constexpr ARGB kMarkOutline = 0xFF89A5C3;
constexpr ARGB kWhite = 0xFFFFFFFF;
constexpr ARGB kFace = 0xFFFCFEFF;
constexpr ARGB kSelectedCard = 0xFFEBF5FF;

bool IsRadio(HWND window) {
  // The low four style bits hold one button type as a number, not separate flags, so the value is
  // compared whole.
  LONG kind = GetWindowLongW(window, GWL_STYLE) & 0xF;
  return kind == BS_AUTORADIOBUTTON || kind == BS_RADIOBUTTON;
}

void Fill(GpGraphics* graphics, ARGB colour, GpPath* path) {
  GpSolidFill* brush = nullptr;
  if (GdipCreateSolidFill(colour, &brush) != Ok) return;
  GdipFillPath(graphics, brush, path);
  GdipDeleteBrush(brush);
}

void PaintMark(HDC dc, int w, int h, bool checked, bool radio) {
  GpGraphics* graphics = nullptr;
  if (GdipCreateFromHDC(dc, &graphics) != Ok) return;
  GdipSetSmoothingMode(graphics, SmoothingModeAntiAlias);

  GpSolidFill* face = nullptr;
  // On the maintenance page the control shares the fill of its option card.
  ARGB face_colour = PageKey == L"maintenance" && checked ? kSelectedCard : kFace;
  if (GdipCreateSolidFill(face_colour, &face) == Ok) {
    GdipFillRectangleI(graphics, face, 0, 0, w, h);
    GdipDeleteBrush(face);
  }

  auto m = static_cast<float>(Converted(18));
  auto x = static_cast<float>(Converted(2));
  // Centres the mark vertically: a height of 30 and a mark of 18 give y = 6.
  float y = static_cast<float>(h - static_cast<int>(m)) * 0.5f;
  GpPen* outline = nullptr;
  if (GdipCreatePen1(checked ? kMark : kMarkOutline, static_cast<REAL>(PenUnit()), UnitWorld,
                     &outline) != Ok) {
    outline = nullptr;
  }

  if (radio) {
    GpSolidFill* white = nullptr;
    if (GdipCreateSolidFill(kWhite, &white) == Ok) {
      GdipFillEllipse(graphics, white, x, y, m, m);
      GdipDeleteBrush(white);
    }
    if (outline != nullptr) GdipDrawEllipse(graphics, outline, x, y, m, m);
    if (checked) {
      GpSolidFill* dot = nullptr;
      if (GdipCreateSolidFill(kMark, &dot) == Ok) {
        // 0.27 + 0.46 + 0.27 is 1, so the dot sits in the middle of the circle.
        GdipFillEllipse(graphics, dot, x + 0.27f * m, y + 0.27f * m, 0.46f * m, 0.46f * m);
        GdipDeleteBrush(dot);
      }
    }
  } else {
    GpPath* box = nullptr;
    if (GdipCreatePath(FillModeAlternate, &box) == Ok) {
      AddRoundedRect(box, x, y, m, m, static_cast<float>(Converted(3)));
      Fill(graphics, checked ? kMark : kWhite, box);
      if (outline != nullptr) GdipDrawPath(graphics, outline, box);
      GdipDeletePath(box);
    }
    if (checked) {
      GpPen* tick = nullptr;
      if (GdipCreatePen1(kWhite, static_cast<REAL>(Converted(2)), UnitWorld, &tick) == Ok) {
        // The two strokes meet at (0.43, 0.72) of the mark's size, the lowest point of the tick.
        GdipDrawLine(graphics, tick, x + 0.2f * m, y + 0.5f * m, x + 0.43f * m, y + 0.72f * m);
        GdipDrawLine(graphics, tick, x + 0.43f * m, y + 0.72f * m, x + 0.82f * m, y + 0.27f * m);
        GdipDeletePen(tick);
      }
    }
  }
  if (outline != nullptr) GdipDeletePen(outline);
  // GDI+ must be done with the device context before Paint goes on to draw on it with GDI.
  GdipDeleteGraphics(graphics);
}

void Paint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client{};
  GetClientRect(window, &client);
  int w = client.right - client.left;
  int h = client.bottom - client.top;
  bool checked = SendMessageW(window, BM_GETCHECK, 0, 0) == BST_CHECKED;
  bool enabled = IsWindowEnabled(window) != FALSE;

  PaintMark(dc, w, h, checked, IsRadio(window));

  wchar_t text[512] = {};
  // The buffer holds 511 characters and a terminator; a longer label is cut.
  int length = GetWindowTextW(window, text, 512);
  RECT text_box = client;
  // The mark ends at 2 + 18 = 20, which leaves 12 before the text.
  text_box.left = Converted(32);
  HFONT font = GetFont(16, 400);
  HGDIOBJ previous_font = font != nullptr ? SelectObject(dc, font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, enabled ? RGB(7, 26, 59) : RGB(140, 155, 175));
  RECT measured = text_box;
  // This call only measures. The box starts at 0, so its bottom is the height of the wrapped text:
  // 20 in a control of 62 gives a top of 21.
  DrawTextW(dc, text, length, &measured, DT_CALCRECT | DT_WORDBREAK);
  // Centred vertically; a text taller than the control starts at its top.
  int top = (h - measured.bottom) / 2;
  text_box.top = top > 0 ? top : 0;
  DrawTextW(dc, text, length, &text_box, DT_WORDBREAK);
  if (previous_font != nullptr) SelectObject(dc, previous_font);

  // Windows can ask for focus rectangles to stay hidden, usually until the keyboard is used.
  if (GetFocus() == window && (SendMessageW(window, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) == 0) {
    DrawFocusRect(dc, &text_box);
  }
  EndPaint(window, &paint);
}

}  // namespace

LRESULT CALLBACK CheckBoxProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                              DWORD_PTR) {
  switch (message) {
    case WM_ERASEBKGND:
      // Claims the erase as done, since PaintMark fills the whole client area; erasing first would
      // only add flicker.
      return 1;
    case WM_PAINT:
      Paint(window);
      return 0;
    case BM_SETCHECK:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE: {
      // The control must take the new state before the repaint reads it.
      LRESULT result = DefSubclassProc(window, message, wparam, lparam);
      InvalidateRect(window, nullptr, FALSE);
      return result;
    }
    case WM_NCDESTROY: {
      LRESULT result = DefSubclassProc(window, message, wparam, lparam);
      // The procedure and the id together name the subclass, so both must match those it was
      // installed with.
      RemoveWindowSubclass(window, CheckBoxProc, kControlSubclass);
      return result;
    }
    default:
      return DefSubclassProc(window, message, wparam, lparam);
  }
}

}  // namespace eq
