/*
 * Gives a subclassed push button its own look and leaves its behaviour to the control, to which
 * most messages go on through DefSubclassProc. Hover is kept as a window property, while pressed,
 * enabled and focus are read from the window at paint time, so a change of state needs no more
 * than an invalidation. A paint draws the face and outline with GDI+ and then the caption and
 * focus rectangle with GDI on the same device context.
 */
#include "push_button.h"

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "caption_rule.h"
#include "font_cache.h"
#include "plugin_state.h"
#include "rounded_rect.h"
#include "scaling.h"

namespace eq {
namespace {

constexpr ARGB kFace = 0xFFF7FCFF;
constexpr ARGB kDisabled = 0xFFEEF4FB;
constexpr ARGB kPrimaryOutline = 0xFF0062F5;
constexpr ARGB kOutline = 0xFFBFD6EE;

struct ButtonLook {
  ARGB top;
  ARGB bottom;
};

ButtonLook LookFor(bool primary, bool enabled, bool hover, bool pressed) {
  if (!enabled) return {kDisabled, kDisabled};
  ButtonLook look = primary ? ButtonLook{0xFF0F6FFF, 0xFF0060EF} : ButtonLook{0xFFFFFFFF, 0xFFFAFDFF};
  // Hover changes only the top stop and pressed only the bottom one, so a primary button that is
  // both runs from 0xFF1D7FFF to 0xFF004ED3.
  if (hover) look.top = primary ? 0xFF1D7FFF : 0xFFECF7FF;
  if (pressed) look.bottom = primary ? 0xFF004ED3 : 0xFFE2EFFC;
  return look;
}

void InvalidateOnly(HWND window) { InvalidateRect(window, nullptr, FALSE); }

bool FocusCuesHidden(HWND window) {
  return (SendMessageW(window, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) != 0;
}

void PaintFace(HDC dc, int w, int h, bool primary, const ButtonLook& look, bool enabled) {
  GpGraphics* graphics = nullptr;
  if (GdipCreateFromHDC(dc, &graphics) != Ok) return;
  GdipSetSmoothingMode(graphics, SmoothingModeAntiAlias);
  GpSolidFill* face = nullptr;
  // The corners outside the rounded path keep this colour, because the erase message paints
  // nothing.
  if (GdipCreateSolidFill(kFace, &face) == Ok) {
    GdipFillRectangleI(graphics, face, 0, 0, w, h);
    GdipDeleteBrush(face);
  }
  GpPath* path = nullptr;
  if (GdipCreatePath(FillModeAlternate, &path) == Ok) {
    // The outline is centred on the path, so the inset keeps its outer half inside the window: a
    // width of 100 gives a path from 0.7 to 99.3.
    AddRoundedRect(path, 0.7f, 0.7f, static_cast<float>(w) - 1.4f, static_cast<float>(h) - 1.4f,
                   static_cast<float>(Converted(8)));
    GpPointF from{0, 0};
    // Keeps the two gradient points apart when the window has no height.
    GpPointF to{0, static_cast<REAL>(h < 1 ? 1 : h)};
    GpLineGradient* fill = nullptr;
    if (GdipCreateLineBrush(&from, &to, look.top, look.bottom, WrapModeTile, &fill) == Ok) {
      GdipFillPath(graphics, fill, path);
      GdipDeleteBrush(fill);
    }
    GpPen* outline = nullptr;
    if (GdipCreatePen1(primary && enabled ? kPrimaryOutline : kOutline,
                       static_cast<REAL>(PenUnit()), UnitWorld, &outline) == Ok) {
      GdipDrawPath(graphics, outline, path);
      GdipDeletePen(outline);
    }
    GdipDeletePath(path);
  }
  // GDI draws the caption next, on the same device context.
  GdipDeleteGraphics(graphics);
}

void Paint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client{};
  GetClientRect(window, &client);
  int w = client.right - client.left;
  int h = client.bottom - client.top;
  bool primary = GetDlgCtrlID(window) == IDC_PRIMARY;
  bool enabled = IsWindowEnabled(window) != FALSE;
  bool hover = GetPropW(window, kHoverProperty) != nullptr;
  bool pressed = (SendMessageW(window, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0;

  PaintFace(dc, w, h, primary, LookFor(primary, enabled, hover, pressed), enabled);

  wchar_t text[256] = {};
  GetWindowTextW(window, text, 256);
  std::wstring caption = WithoutMnemonics(text);
  // The arrow is added to the drawn text only; whoever reads the window text back does not see it.
  if (primary && caption == L"Next") caption += L"  \u2192";
  bool on_main_window = GetParent(window) == MainWindow;
  HFONT font = GetFont(on_main_window ? 17 : 15, primary ? 700 : 400);
  HGDIOBJ previous_font = font != nullptr ? SelectObject(dc, font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, !enabled ? RGB(141, 157, 178) : primary ? RGB(255, 255, 255) : RGB(73, 97, 127));
  RECT text_box = client;
  DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text_box,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  if (previous_font != nullptr) SelectObject(dc, previous_font);

  if (GetFocus() == window && enabled && !FocusCuesHidden(window)) {
    RECT focus = client;
    int inset = Converted(5);
    InflateRect(&focus, -inset, -inset);
    DrawFocusRect(dc, &focus);
  }
  EndPaint(window, &paint);
}

LRESULT SetText(HWND window, WPARAM wparam, LPARAM lparam) {
  const auto* text = reinterpret_cast<const wchar_t*>(lparam);
  // Only direct children of the main window follow the caption rule; a button on a page keeps its
  // text as it was set.
  if (text != nullptr && GetParent(window) == MainWindow) {
    if (std::optional<std::wstring> caption = WizardCaption(text)) {
      LRESULT result = DefSubclassProc(window, WM_SETTEXT, wparam,
                                       reinterpret_cast<LPARAM>(caption->c_str()));
      InvalidateOnly(window);
      return result;
    }
  }
  InvalidateOnly(window);
  return DefSubclassProc(window, WM_SETTEXT, wparam, lparam);
}

}  // namespace

LRESULT CALLBACK PushButtonProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                DWORD_PTR) {
  switch (message) {
    case WM_SETTEXT:
      return SetText(window, wparam, lparam);
    case WM_ERASEBKGND:
      // Claims the erase as done, which avoids a flash of the old background; the paint fills the
      // whole client area.
      return 1;
    case WM_MOUSEMOVE: {
      TRACKMOUSEEVENT track{};
      track.cbSize = sizeof track;
      track.dwFlags = TME_LEAVE;
      track.hwndTrack = window;
      track.dwHoverTime = 0;
      // A leave request is used up when WM_MOUSELEAVE arrives, and without one that message never
      // comes, so each move asks again.
      TrackMouseEvent(&track);
      // Only the first move after entering repaints; the property's presence is all that the paint
      // tests.
      if (GetPropW(window, kHoverProperty) == nullptr) {
        SetPropW(window, kHoverProperty, reinterpret_cast<HANDLE>(1));
        InvalidateOnly(window);
      }
      break;
    }
    case WM_MOUSELEAVE:
      RemovePropW(window, kHoverProperty);
      InvalidateOnly(window);
      break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
      InvalidateOnly(window);
      break;
    case WM_PAINT:
      Paint(window);
      return 0;
    case WM_NCDESTROY:
      // Properties have to be removed before their window is gone, and this is the last message
      // that the window receives.
      RemovePropW(window, kHoverProperty);
      RemoveWindowSubclass(window, PushButtonProc, kControlSubclass);
      break;
    default:
      break;
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

}  // namespace eq
