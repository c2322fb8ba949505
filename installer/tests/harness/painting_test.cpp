// What the plug-in paints, read back from the windows' pixels: background,
// separators, images, buttons by state, check marks, option cards, progress.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "pixels.h"
#include "plugin_fixture.h"

namespace eqtest {
namespace {

// Reads pixels back after putting a window into a known state. Tests show a page, set checks,
// focus, text or hover, take a Pixels image and compare points in flat areas with ColourNear, and
// thin lines or text with ColourInBox, since their exact pixel may shift. ShareAwayFrom serves for
// images, where no single pixel is decisive. Coordinates belong to the captured window, so one
// spot has different numbers in the main window and in the page.
class Painting : public PluginTest {
 protected:
  // Keeps a capture beside the test's other output when EQ_ARTIFACT_DIR is set.
  void Keep(const Pixels& pixels, const std::string& name) {
    wchar_t folder[MAX_PATH] = {};
    // Zero means the variable is unset or empty, and then nothing is written.
    if (GetEnvironmentVariableW(L"EQ_ARTIFACT_DIR", folder, MAX_PATH) == 0) return;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The suite's name isn't part of the file name, so a capture needs a name of its own within
    // the test, and tests of the same name in two suites would share files. A case gives, for
    // example, ProgressFill-half.bmp.
    std::string file = std::string(info->name()) + "-" + name + ".bmp";
    pixels.SaveBmp(std::wstring(folder) + L"\\" + std::wstring(file.begin(), file.end()));
  }

  // Share of the box's pixels farther than the distance from the colour.
  static double ShareAwayFrom(const Pixels& pixels, int left, int top, int right, int bottom,
                              uint32_t argb, int distance) {
    int away = 0;
    int all = 0;
    // Both ends count: 40 to 78 by 29 to 67 is 39 x 39 = 1521 pixels. The box must hold at least
    // one pixel, otherwise the division below is 0.0 / 0 and the result is no number, which fails
    // every comparison.
    for (int y = top; y <= bottom; ++y) {
      for (int x = left; x <= right; ++x) {
        ++all;
        if (Distance(pixels.At(x, y), FromArgb(argb)) > distance) ++away;
      }
    }
    return static_cast<double>(away) / all;
  }
};

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kGradientEnd = 0xFFF2FAFF;
constexpr uint32_t kSeparator = 0xFFD5E7F6;

TEST_F(Painting, MainWindowGradientSeparatorsAndMark) {
  ShowPage(PageKind::Empty, L"ready");
  Pixels pixels = Pixels::Capture(main());
  Keep(pixels, "main");
  // The coordinates below are fixed pixels, so they mean nothing at another window size.
  ASSERT_EQ(pixels.width(), 900);
  EXPECT_TRUE(ColourNear(pixels, 1, 1, kWhite, 3));
  // Two pixels in from the right edge of the 900 wide window, clear of the border itself.
  EXPECT_TRUE(ColourNear(pixels, 898, 582, kGradientEnd, 3));
  // The three separator lines, and plain background beside them.
  EXPECT_TRUE(ColourInBox(pixels, 620, 99, 620, 101, kSeparator, 6));
  EXPECT_TRUE(ColourInBox(pixels, 320, 507, 320, 509, kSeparator, 6));
  EXPECT_TRUE(ColourInBox(pixels, 281, 50, 283, 50, kSeparator, 6));
  EXPECT_GT(Distance(pixels.At(620, 92), FromArgb(kSeparator)), 15);
  EXPECT_GT(Distance(pixels.At(320, 516), FromArgb(kSeparator)), 15);
  // Same column as the vertical line but higher up: the line must not reach y 20.
  EXPECT_GT(Distance(pixels.At(282, 20), FromArgb(kSeparator)), 15);
  // The product mark in the header: a dark tile on the light background.
  EXPECT_GT(ShareAwayFrom(pixels, 40, 29, 78, 67, kWhite, 80), 0.5);
  EXPECT_LT(ShareAwayFrom(pixels, 10, 29, 30, 67, kWhite, 20), 0.01) << "left of the mark";
}

TEST_F(Painting, LabelTextColours) {
  ShowPage(PageKind::Empty, L"ready");
  Pixels pixels = Pixels::Capture(main());
  // Darkest pixels of the text reach the label's colour.
  EXPECT_TRUE(ColourInBox(pixels, 40, 128, 505, 222, 0xFF071A3B, 24)) << "page title";
  EXPECT_TRUE(ColourInBox(pixels, 94, 28, 279, 71, 0xFF071A3B, 24)) << "word mark";
  EXPECT_TRUE(ColourInBox(pixels, 40, 240, 490, 302, 0xFF49617F, 24)) << "lead";
  EXPECT_TRUE(ColourInBox(pixels, 40, 536, 280, 563, 0xFF1769FF, 24)) << "footer";
}

TEST_F(Painting, PageGradientAndIllustration) {
  HWND page = ShowPage(PageKind::Empty, L"welcome");
  Pixels pixels = Pixels::Capture(page);
  Keep(pixels, "page");
  EXPECT_TRUE(ColourNear(pixels, 1, 1, kWhite, 3));
  // The page is 900 x 406, so this is two pixels in from its lower right corner.
  EXPECT_TRUE(ColourNear(pixels, 898, 404, kGradientEnd, 3));
  // The shield of the illustration, dark blue, in front of the light panels.
  Colour shield = pixels.At(728, 300);
  // Tests the hue rather than one exact colour: little red, and clearly more blue than red.
  EXPECT_LT(shield.r, 90) << Describe(shield);
  EXPECT_GT(shield.b, shield.r + 60) << Describe(shield);
  EXPECT_GT(ShareAwayFrom(pixels, 520, 20, 863, 363, kWhite, 40), 0.3);
  // The distance of 20 leaves room for the gradient, whose end colour is 13 below white in red and
  // 5 in green.
  EXPECT_LT(ShareAwayFrom(pixels, 870, 20, 898, 363, kWhite, 20), 0.01) << "right of it";
}

// Button colours at the top and bottom rows of the face, left of the caption.
struct ButtonCase {
  const char* name;
  int id;
  bool hover;
  bool pressed;
  bool enabled;
  uint32_t top;
  uint32_t bottom;
  uint32_t outline;
};

TEST_F(Painting, PushButtonColoursByState) {
  // Hover changes the top colour and pressing the bottom one, so both together take one from each.
  // The disabled primary row also sets hover and pressed, to show that disabled wins: flat face,
  // pale outline.
  const ButtonCase cases[] = {
      {"primary normal", kPrimary, false, false, true, 0xFF0F6FFF, 0xFF0060EF, 0xFF0062F5},
      {"primary hover", kPrimary, true, false, true, 0xFF1D7FFF, 0xFF0060EF, 0xFF0062F5},
      {"primary pressed", kPrimary, false, true, true, 0xFF0F6FFF, 0xFF004ED3, 0xFF0062F5},
      {"primary hover pressed", kPrimary, true, true, true, 0xFF1D7FFF, 0xFF004ED3, 0xFF0062F5},
      {"primary disabled", kPrimary, true, true, false, 0xFFEEF4FB, 0xFFEEF4FB, 0xFFBFD6EE},
      {"other normal", kCancel, false, false, true, 0xFFFFFFFF, 0xFFFAFDFF, 0xFFBFD6EE},
      {"other hover", kCancel, true, false, true, 0xFFECF7FF, 0xFFFAFDFF, 0xFFBFD6EE},
      {"other pressed", kCancel, false, true, true, 0xFFFFFFFF, 0xFFE2EFFC, 0xFFBFD6EE},
      {"other disabled", kBack, false, false, false, 0xFFEEF4FB, 0xFFEEF4FB, 0xFFBFD6EE},
  };
  ShowPage(PageKind::Empty, L"ready");
  for (const ButtonCase& c : cases) {
    SCOPED_TRACE(c.name);
    HWND button = Button(c.id);
    EnableWindow(button, c.enabled);
    SendMessageW(button, BM_SETSTATE, c.pressed, 0);
    if (c.hover) {
      RECT rect{};
      GetWindowRect(button, &rect);
      // The real cursor has to be over the button as well. When leave tracking is requested with
      // the cursor elsewhere, Windows sends WM_MOUSELEAVE at once, and the hover would be gone
      // before the capture.
      SetCursorPos((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
      SendMessageW(button, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    } else {
      SendMessageW(button, WM_MOUSELEAVE, 0, 0);
    }
    Pixels pixels = Pixels::Capture(button);
    Keep(pixels, c.name);
    int h = pixels.height();
    // The gradient runs from the top colour at y 0 to the bottom colour at y h.
    auto at = [&](int y) {
      Colour top = FromArgb(c.top);
      Colour bottom = FromArgb(c.bottom);
      // Half a pixel is added to take the colour at the row's centre. With a height of 40, row 4
      // gives t = 4.5 / 40 = 0.1125, so a green going from 111 to 96 comes out as 109.
      double t = (y + 0.5) / h;
      auto mix = [t](int a, int b) { return static_cast<uint32_t>(a + (b - a) * t + 0.5); };
      return 0xFF000000u | mix(top.r, bottom.r) << 16 | mix(top.g, bottom.g) << 8 |
             mix(top.b, bottom.b);
    };
    EXPECT_TRUE(ColourNear(pixels, 14, 4, at(4), 4));
    // Row h - 5 mirrors row 4 from the other end, so both samples keep the same distance from the
    // outline.
    EXPECT_TRUE(ColourNear(pixels, 14, h - 5, at(h - 5), 4));
    EXPECT_TRUE(ColourInBox(pixels, 20, 0, 20, 2, c.outline, 8)) << "outline at the top";
    // Outside the rounded corner: the face colour of the control.
    EXPECT_TRUE(ColourNear(pixels, 0, 0, 0xFFF7FCFF, 4));
    // Several cases share a button, so it has to be released, left and enabled again or its state
    // would leak into the next case and into the tests' later captures.
    SendMessageW(button, BM_SETSTATE, FALSE, 0);
    SendMessageW(button, WM_MOUSELEAVE, 0, 0);
    EnableWindow(button, TRUE);
  }
}

TEST_F(Painting, CaptionColours) {
  ShowPage(PageKind::Empty, L"ready");
  SetWindowTextW(Button(kPrimary), L"&Install");
  // Captured while enabled; the same button is disabled further down and captured again, so the
  // two images differ by that state alone.
  Pixels primary = Pixels::Capture(Button(kPrimary));
  EXPECT_TRUE(ColourInBox(primary, 20, 10, 105, 34, kWhite, 12)) << "white on blue";
  Pixels other = Pixels::Capture(Button(kCancel));
  EXPECT_TRUE(ColourInBox(other, 20, 10, 95, 34, 0xFF49617F, 24));
  EnableWindow(Button(kPrimary), FALSE);
  Pixels disabled = Pixels::Capture(Button(kPrimary));
  EXPECT_TRUE(ColourInBox(disabled, 20, 10, 105, 34, 0xFF8D9DB2, 16));
  EXPECT_FALSE(ColourInBox(disabled, 20, 10, 105, 34, kWhite, 12)) << "no white text";
}

// Columns of the button whose pixels are caption-coloured (near white).
std::pair<int, int> CaptionSpan(const Pixels& pixels) {
  // Stays at -1 when no column qualifies. The caller's width, last - first + 1, is then 1, which
  // its lower bounds reject.
  int first = -1;
  int last = -1;
  // Inside the face, away from its light outline and corners.
  for (int x = 4; x < pixels.width() - 4; ++x) {
    for (int y = 8; y < pixels.height() - 8; ++y) {
      Colour c = pixels.At(x, y);
      // The blue face has very little red, so high red together with high green picks out the
      // white text.
      if (c.r > 200 && c.g > 200) {
        if (first < 0) first = x;
        last = x;
        // One bright pixel settles the column. Gaps between letters don't matter, because only the
        // outermost columns are kept.
        break;
      }
    }
  }
  return {first, last};
}

int TextWidth(HWND button, const wchar_t* text) {
  HDC dc = GetDC(button);
  // The negative height asks for a character height of 17 rather than a cell height. Size, weight
  // and face have to match the painted caption, or the widths compared with it are worthless.
  HFONT font = CreateFontW(-17, 0, 0, 0, 700, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                           FF_SWISS | DEFAULT_PITCH, L"Segoe UI");
  HGDIOBJ previous = SelectObject(dc, font);
  SIZE size{};
  // Measures the characters as given, so callers leave out the & that marks the access key.
  GetTextExtentPoint32W(dc, text, lstrlenW(text), &size);
  // The font must be out of the device context before it is deleted, and the context is released
  // last.
  SelectObject(dc, previous);
  DeleteObject(font);
  ReleaseDC(button, dc);
  return size.cx;
}

TEST_F(Painting, NextOnButtonOneGetsAnArrow) {
  ShowPage(PageKind::Empty, L"ready");
  HWND button = Button(kPrimary);
  SetWindowTextW(button, L"&Next >");
  // The control gives back the text without the " >"; the arrow exists in the painting alone.
  ASSERT_EQ(TextOf(button), L"&Next");
  Pixels next = Pixels::Capture(button);
  Keep(next, "next");
  auto [first, last] = CaptionSpan(next);
  int with_arrow = TextWidth(button, L"Next  \u2192");
  int without = TextWidth(button, L"Next");
  // Keeps the two outcomes apart. If the widths were 40 and 65, the accepted ink would be 57 to
  // 67, well clear of a plain caption of about 40.
  ASSERT_GT(with_arrow, without + 12);
  // The ink is a little narrower than the advance of the text.
  EXPECT_GT(last - first + 1, without + 8);
  EXPECT_LE(last - first + 1, with_arrow + 2);
  EXPECT_GE(last - first + 1, with_arrow - 8);

  // Ends in the same " >" but isn't Next, so text and painting both have to stay as they are.
  SetWindowTextW(button, L"Continue >");
  EXPECT_EQ(TextOf(button), L"Continue >");
  auto [c_first, c_last] = CaptionSpan(Pixels::Capture(button));
  int plain = TextWidth(button, L"Continue >");
  EXPECT_LE(c_last - c_first + 1, plain + 2) << "no arrow";
  EXPECT_GE(c_last - c_first + 1, plain - 8);
}

TEST_F(Painting, CheckBoxMarks) {
  HWND page = ShowPage(PageKind::Finish, L"finish");
  // Both states are set explicitly, so the result doesn't hang on how the page starts its boxes.
  SendMessageW(GetDlgItem(page, 6301), BM_SETCHECK, BST_CHECKED, 0);
  SendMessageW(GetDlgItem(page, 6302), BM_SETCHECK, BST_UNCHECKED, 0);
  Pixels checked = Pixels::Capture(GetDlgItem(page, 6301));
  Pixels unchecked = Pixels::Capture(GetDlgItem(page, 6302));
  Keep(checked, "checked");
  Keep(unchecked, "unchecked");
  // Mark: 18 x 18 at x 2, centred in the 28 high control (y 5).
  EXPECT_TRUE(ColourNear(checked, 16, 8, 0xFF1769FF, 6)) << "filled box";
  EXPECT_TRUE(ColourInBox(checked, 7, 14, 10, 18, kWhite, 30)) << "tick";
  EXPECT_TRUE(ColourNear(unchecked, 11, 14, kWhite, 4)) << "empty box";
  EXPECT_TRUE(ColourInBox(unchecked, 1, 14, 3, 14, 0xFF89A5C3, 16)) << "box outline";
  EXPECT_TRUE(ColourInBox(checked, 1, 14, 3, 14, 0xFF1769FF, 16)) << "checked outline";
  EXPECT_TRUE(ColourNear(checked, 440, 2, 0xFFFCFEFF, 3)) << "face";
  EXPECT_TRUE(ColourInBox(checked, 32, 0, 300, 27, 0xFF071A3B, 24)) << "text";

  EnableWindow(GetDlgItem(page, 6302), FALSE);
  Pixels disabled = Pixels::Capture(GetDlgItem(page, 6302));
  EXPECT_TRUE(ColourInBox(disabled, 32, 0, 300, 27, 0xFF8C9BAF, 16)) << "disabled text";
  EXPECT_FALSE(ColourInBox(disabled, 32, 0, 300, 27, 0xFF071A3B, 24));
}

// A maintenance page whose option buttons carry the given styles.
HWND OptionsPage(FakeInstaller& installer, std::initializer_list<DWORD> styles) {
  HWND page = installer.MakePage(PageKind::Empty);
  CreateWindowExW(0, L"STATIC", L"Choose what to do.", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, page,
                  reinterpret_cast<HMENU>(1200), GetModuleHandleW(nullptr), nullptr);
  // Ids count up from 1201 in the order of the styles. The controls start at a token 10 x 10, and
  // the caller still has to run the maintenance key to get them laid out and painted.
  int id = 1201;
  for (DWORD style : styles) {
    CreateWindowExW(0, L"BUTTON", L"Option", WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, page,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(id++)),
                    GetModuleHandleW(nullptr), nullptr);
  }
  return page;
}

TEST_F(Painting, RadioStylesAreCirclesEverythingElseBoxes) {
  struct Case {
    const char* name;
    DWORD style;
    bool circle;
    bool holds_check;  // a push button keeps no check state
  };
  const Case cases[] = {
      {"auto radio", BS_AUTORADIOBUTTON, true, true},
      {"radio", BS_RADIOBUTTON, true, true},
      {"auto check", BS_AUTOCHECKBOX, false, true},
      {"check", BS_CHECKBOX, false, true},
      {"push button", BS_PUSHBUTTON, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new page for each style, since the option always has the id 1201.
    HWND page = OptionsPage(installer(), {c.style});
    CallPage(HandleText(page), L"maintenance");
    HWND option = GetDlgItem(page, 1201);
    // Sent to the push button too, which ignores it; that is why its row expects the empty,
    // unchecked look.
    SendMessageW(option, BM_SETCHECK, BST_CHECKED, 0);
    Pixels pixels = Pixels::Capture(option);
    Keep(pixels, c.name);
    // Mark at (2, 13), 18 x 18, in the 44 high option. (4, 15) lies outside
    // a circle but inside a box with its corners rounded by 3.
    if (c.circle) {
      // The circle's centre is (11, 22) and its radius 9. This point is 7 away in both directions,
      // about 9.9 in all, so the card's fill shows here.
      EXPECT_TRUE(ColourNear(pixels, 4, 15, 0xFFEBF5FF, 6)) << "outside the circle";
      EXPECT_TRUE(ColourNear(pixels, 11, 22, 0xFF1769FF, 6)) << "dot";
    } else if (c.holds_check) {
      // Two pixels in from each side of the box, which the corner rounding of 3 doesn't cut off.
      // The wider tolerance allows for the nearby edge.
      EXPECT_TRUE(ColourNear(pixels, 4, 15, 0xFF1769FF, 24)) << "inside the filled box";
      EXPECT_TRUE(ColourNear(pixels, 16, 16, 0xFF1769FF, 6)) << "filled box";
    } else {
      EXPECT_TRUE(ColourNear(pixels, 4, 15, kWhite, 6)) << "inside the empty box";
      EXPECT_TRUE(ColourNear(pixels, 410, 3, 0xFFFCFEFF, 3)) << "unchecked face";
    }
  }
}

TEST_F(Painting, MaintenanceCardsFollowTheSelection) {
  HWND page = ShowPage(PageKind::Maintenance, L"maintenance");
  HWND first = GetDlgItem(page, kMaintenanceFirstOption);
  HWND second = GetDlgItem(page, kMaintenanceFirstOption + 1);
  SendMessageW(first, BM_SETCHECK, BST_CHECKED, 0);
  Pixels pixels = Pixels::Capture(page);
  Keep(pixels, "first");
  // Card k lies at (40, 226 + 74 k, 452, 62); the option sits 16 in, 9 down.
  EXPECT_TRUE(ColourNear(pixels, 46, 257, 0xFFEBF5FF, 3)) << "selected card";
  EXPECT_TRUE(ColourInBox(pixels, 39, 257, 41, 257, 0xFF448FFF, 16)) << "selected outline";
  EXPECT_TRUE(ColourNear(pixels, 46, 331, 0xFFFCFEFF, 3)) << "other card";
  EXPECT_TRUE(ColourInBox(pixels, 39, 331, 41, 331, 0xFFCFE1F4, 10)) << "other outline";
  Pixels option = Pixels::Capture(first);
  EXPECT_TRUE(ColourNear(option, 410, 3, 0xFFEBF5FF, 3)) << "the option shares its card's fill";
  EXPECT_TRUE(ColourNear(option, 11, 22, 0xFF1769FF, 6)) << "radio dot";
  EXPECT_TRUE(ColourNear(option, 5, 22, kWhite, 10)) << "ring around the dot";

  // A click selects the second option; the page repaints its cards by itself.
  SendMessageW(second, BM_CLICK, 0, 0);
  // UpdateWindow paints only what has been marked as out of date. If the click didn't invalidate
  // the cards, the old picture stays and the checks below fail.
  UpdateWindow(page);
  Pixels after = Pixels::Read(page);
  Keep(after, "second");
  EXPECT_TRUE(ColourNear(after, 46, 257, 0xFFFCFEFF, 3));
  EXPECT_TRUE(ColourNear(after, 46, 331, 0xFFEBF5FF, 3));
}

// The installer rewrites its status line while it works; the old text must not
// show through the new one.
TEST_F(Painting, ChangedStaticTextLeavesNoTrace) {
  HWND page = ShowPage(PageKind::Progress, L"installing");
  HWND status = GetDlgItem(page, 1006);
  SetWindowTextW(status, L"Extract: WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW.dll");
  // The image is dropped; what counts is that the long text has been painted before the short one
  // replaces it.
  Pixels::Capture(page);
  SetWindowTextW(status, L"i");
  UpdateWindow(status);
  Pixels after = Pixels::Read(page);
  Keep(after, "after");
  // The status text box is (40, 293, 452, 30); "i" takes its first pixels only.
  Colour darkest = after.Closest(60, 293, 480, 322, Colour{0, 0, 0});
  EXPECT_GT(std::min({darkest.r, darkest.g, darkest.b}), 200) << Describe(darkest);
}

// Pixels of a row or column that differ from the colour by more than the
// distance.
int CountAway(const Pixels& pixels, int x0, int y0, int x1, int y1, uint32_t argb, int distance) {
  int away = 0;
  // Both ends are included, so equal coordinates give a single row or column. A reversed range
  // counts nothing.
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      if (Distance(pixels.At(x, y), FromArgb(argb)) > distance) ++away;
    }
  }
  return away;
}

// The focused control shows a dotted focus rectangle: on a push button inset
// by 5 units, on a check box around its text box.
TEST_F(Painting, FocusRectangles) {
  HWND page = ShowPage(PageKind::Finish, L"finish");
  // Windows can hide focus rectangles until the keyboard is used. Clearing that state makes them
  // appear whatever the input before the test was.
  SendMessageW(main(), WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
  HWND button = Button(kCancel);
  HWND check = GetDlgItem(page, 6301);
  struct Look {
    int button_row;    // dots on row 5 of the button, inside its caption area
    int check_column;  // dots on the check box's last column
  };
  // Captures both controls for one state of the focus, so each call can show the rectangle on one
  // and its absence on the other.
  auto look = [&] {
    Pixels face = Pixels::Capture(button);
    Pixels box = Pixels::Capture(check);
    Keep(face, "button");
    Keep(box, "check");
    int w = box.width();
    // Skips 10 pixels at either end, which keeps the rounded corners and the sides of the
    // rectangle out of the count.
    return Look{CountAway(face, 10, 5, face.width() - 11, 5, 0xFFFFFFFF, 60),
                CountAway(box, w - 1, 2, w - 1, box.height() - 3, 0xFFFCFEFF, 60)};
  };
  SetFocus(button);
  Look button_focused = look();
  EXPECT_GT(button_focused.button_row, 20);
  EXPECT_EQ(button_focused.check_column, 0);
  SetFocus(check);
  Look check_focused = look();
  EXPECT_EQ(check_focused.button_row, 0);
  // The 28 high box gives rows 2 to 25, which is 24 pixels. A dotted line marks about half of
  // them, so more than 5 is a cautious limit.
  EXPECT_GT(check_focused.check_column, 5);
}

// A marquee bar keeps the progress control's own drawing.
TEST_F(Painting, MarqueeProgressIsLeftToTheControl) {
  HWND page = ShowPage(PageKind::Progress, L"installing");
  HWND bar = GetDlgItem(page, 1004);
  SendMessageW(bar, PBM_SETRANGE32, 0, 100);
  SendMessageW(bar, PBM_SETPOS, 50, 0);
  Pixels pill = Pixels::Capture(bar);
  // At position 50 of 100, three quarters along is still track. This has to hold first, or the
  // missing colours below would prove nothing.
  ASSERT_TRUE(ColourNear(pill, pill.width() * 3 / 4, pill.height() / 2, 0xFFDFEDFC, 4));
  // The style is switched on the live control, so the painting has to notice it at that point
  // rather than rely on what it was when the page came up.
  SetWindowLongW(bar, GWL_STYLE, GetWindowLongW(bar, GWL_STYLE) | PBS_MARQUEE);
  Pixels marquee = Pixels::Capture(bar);
  Keep(marquee, "marquee");
  int h = marquee.height();
  EXPECT_FALSE(ColourInBox(marquee, 0, h / 2, marquee.width() - 1, h / 2, 0xFFDFEDFC, 4))
      << "no track of ours";
  EXPECT_FALSE(ColourInBox(marquee, 0, h / 2, marquee.width() - 1, h / 2, 0xFF1769FF, 4))
      << "no fill of ours";
}

TEST_F(Painting, UninstallCheckBox) {
  HWND page = ShowPage(PageKind::Uninstall, L"uninstall");
  HWND option = GetDlgItem(page, 6303);
  SendMessageW(option, BM_SETCHECK, BST_CHECKED, 0);
  Pixels checked = Pixels::Capture(option);
  Keep(checked, "checked");
  // Mark: 18 x 18 at x 2, centred in the 32 high control (y 7).
  ASSERT_EQ(checked.height(), 32);
  EXPECT_TRUE(ColourNear(checked, 16, 10, 0xFF1769FF, 6)) << "filled box";
  EXPECT_TRUE(ColourInBox(checked, 7, 16, 10, 20, 0xFFFFFFFF, 30)) << "tick";
  EXPECT_TRUE(ColourNear(checked, 440, 2, 0xFFFCFEFF, 3)) << "face";
  EXPECT_TRUE(ColourInBox(checked, 32, 0, 300, 31, 0xFF071A3B, 24)) << "text";
  SendMessageW(option, BM_SETCHECK, BST_UNCHECKED, 0);
  Pixels unchecked = Pixels::Capture(option);
  EXPECT_TRUE(ColourNear(unchecked, 11, 16, 0xFFFFFFFF, 4)) << "empty box";
  EXPECT_TRUE(ColourInBox(unchecked, 1, 16, 3, 16, 0xFF89A5C3, 16)) << "box outline";
}

TEST_F(Painting, ProgressFill) {
  struct Case {
    const char* name;
    int low;
    int high;
    int position;
    double filled_up_to;  // share of the width
  };
  // Positions outside the range count as its nearer end: 150 of 100 is full, and -20 with a low of
  // 10 is empty. The range 0 to 0 must not divide by zero. The last two spans, 4294967295 and
  // 4000000000, don't fit an int, so the share needs wider arithmetic.
  const Case cases[] = {
      {"empty range", 0, 0, 0, 0.0},
      {"half", 0, 100, 50, 0.5},
      {"over the range", 0, 100, 150, 1.0},
      {"under the range", 10, 100, -20, 0.0},
      {"full", 0, 30000, 30000, 1.0},
      {"every int", INT_MIN, INT_MAX, 0, 0.5},
      {"two billion each way", -2000000000, 2000000000, 0, 0.5},
  };
  HWND page = ShowPage(PageKind::Progress, L"installing");
  HWND bar = GetDlgItem(page, 1004);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The range goes first because the control limits a new position to the range it has at that
    // moment, which would still be the previous case's.
    SendMessageW(bar, PBM_SETRANGE32, c.low, c.high);
    SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(c.position), 0);
    Pixels pixels = Pixels::Capture(bar);
    Keep(pixels, c.name);
    int w = pixels.width();
    int y = pixels.height() / 2;
    // No sample lies on 0.5, where rounding could decide. For half, 0.1 and 0.4 must be filled
    // while 0.6 and 0.9 show the track.
    for (double share : {0.1, 0.4, 0.6, 0.9}) {
      uint32_t expected = share < c.filled_up_to ? 0xFF1769FF : 0xFFDFEDFC;
      EXPECT_TRUE(ColourNear(pixels, static_cast<int>(w * share), y, expected, 4)) << share;
    }
  }
}

// The plug-in built without its illustration: the page is painted without it.
using FindResourceFunction = HRSRC(WINAPI*)(HMODULE, LPCWSTR, LPCWSTR);
// A global, because the replacement is a plain function with a fixed signature and has no other
// way to reach the original.
FindResourceFunction real_find_resource = nullptr;

HRSRC WINAPI FindResourceWithoutIllustration(HMODULE module, LPCWSTR name, LPCWSTR type) {
  // A resource name may be a number carried in the pointer, so the value is compared and never
  // read as a string. Null is how FindResourceW reports a missing resource.
  if (reinterpret_cast<UINT_PTR>(name) == 101) return nullptr;
  return real_find_resource(module, name, type);
}

class PaintingWithoutIllustration : public Painting {
 protected:
  void BeforeInit() override {
    void* original = host_.PatchImport("kernel32.dll", "FindResourceW",
                                       reinterpret_cast<void*>(&FindResourceWithoutIllustration));
    // Without a patched import the illustration would load as usual. The original is stored
    // directly afterwards, since the replacement calls through it for every other resource.
    ASSERT_NE(original, nullptr);
    real_find_resource = reinterpret_cast<FindResourceFunction>(original);
  }
};

TEST_F(PaintingWithoutIllustration, GradientAndCardsStill) {
  HWND page = ShowPage(PageKind::Maintenance, L"maintenance");
  SendMessageW(GetDlgItem(page, kMaintenanceFirstOption), BM_SETCHECK, BST_CHECKED, 0);
  Pixels pixels = Pixels::Capture(page);
  Keep(pixels, "page");
  EXPECT_TRUE(ColourNear(pixels, 1, 1, kWhite, 3));
  EXPECT_TRUE(ColourNear(pixels, 898, 404, kGradientEnd, 3));
  // The same left, top and right limits as in the test with the illustration, where over 0.3 of a
  // box differs from white by more than 40; here under 0.01 may differ by even 20.
  EXPECT_LT(ShareAwayFrom(pixels, 520, 20, 863, 220, kWhite, 20), 0.01) << "no illustration";
  EXPECT_TRUE(ColourNear(pixels, 46, 257, 0xFFEBF5FF, 3)) << "selected card";
  EXPECT_TRUE(ColourNear(pixels, 46, 331, 0xFFFCFEFF, 3)) << "other card";
  EXPECT_TRUE(ColourInBox(pixels, 39, 331, 41, 331, 0xFFCFE1F4, 10)) << "other outline";
  // The product mark still comes.
  Pixels frame = Pixels::Capture(main());
  // Taken from the main window, where the mark is. It shows that one missing image doesn't stop
  // the other from being painted.
  EXPECT_GT(ShareAwayFrom(frame, 40, 29, 78, 67, kWhite, 80), 0.5);
}

}  // namespace
}  // namespace eqtest
