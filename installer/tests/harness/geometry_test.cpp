// Sizing of the main window for its monitor and the frame layout, with the
// window frame that Wine itself reports.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_fixture.h"

namespace eqtest {
namespace {

struct Frame {
  int width;
  int height;
};

Frame FrameFor(HWND window, UINT dpi) {
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)), dpi);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

RECT WorkArea(HWND window) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
  return info.rcWork;
}

// The expected window for a DPI on a work area: the DPI's scale unless the
// work area less 24 pixels is smaller, the client rounded, the window centred.
struct Expected {
  float scale;
  RECT window;
};

Expected ExpectedFit(RECT work, Frame frame, UINT dpi) {
  int work_width = work.right - work.left;
  int work_height = work.bottom - work.top;
  float scale = std::min({static_cast<float>(dpi) / 96.0f,
                          static_cast<float>(work_width - frame.width - 24) / 900.0f,
                          static_cast<float>(work_height - frame.height - 24) / 584.0f});
  int width = frame.width + static_cast<int>(static_cast<double>(scale) * 900 + 0.5);
  int height = frame.height + static_cast<int>(static_cast<double>(scale) * 584 + 0.5);
  int left = work.left + (work_width - width) / 2;
  int top = work.top + (work_height - height) / 2;
  return {scale, {left, top, left + width, top + height}};
}

::testing::AssertionResult SameRect(RECT actual, RECT expected) {
  if (EqualRect(&actual, &expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "(" << actual.left << ", " << actual.top << ")-(" << actual.right << ", "
         << actual.bottom << "), expected (" << expected.left << ", " << expected.top << ")-("
         << expected.right << ", " << expected.bottom << ")";
}

RECT WindowRect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

// The work area that the plug-in reads, replaced by the test's.
RECT fake_work{};
using GetMonitorInfoFunction = BOOL(WINAPI*)(HMONITOR, LPMONITORINFO);
GetMonitorInfoFunction real_get_monitor_info = nullptr;

BOOL WINAPI FakeGetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info) {
  BOOL result = real_get_monitor_info(monitor, info);
  info->rcWork = fake_work;
  return result;
}

class Geometry : public PluginTest {
 protected:
  void ExpectWizardButtons() {
    EXPECT_EQ(BoxOf(Button(kPrimary)), Converted(Box{726, 526, 126, 44}));
    EXPECT_EQ(BoxOf(Button(kCancel)), Converted(Box{594, 526, 116, 44}));
    EXPECT_EQ(BoxOf(Button(kBack)), Converted(Box{478, 526, 100, 44}));
    EXPECT_EQ(BoxOf(GetDlgItem(main(), kPageArea)), Converted(Box{0, 101, 900, 406}));
  }

  void FakeWorkArea(RECT work) {
    fake_work = work;
    void* original = host_.PatchImport("user32.dll", "GetMonitorInfoW",
                                       reinterpret_cast<void*>(&FakeGetMonitorInfoW));
    ASSERT_NE(original, nullptr);
    if (original != reinterpret_cast<void*>(&FakeGetMonitorInfoW)) {
      real_get_monitor_info = reinterpret_cast<GetMonitorInfoFunction>(original);
    }
  }
};

TEST_F(Geometry, NinetySixDpiGivesScaleOneCentredOnTheWorkArea) {
  Frame frame = FrameFor(main(), 96);
  RECT work = WorkArea(main());
  Expected expected = ExpectedFit(work, frame, 96);
  ASSERT_EQ(expected.scale, 1.0f) << "the screen is too small for this case";
  EXPECT_TRUE(SameRect(WindowRect(main()), expected.window));
  RECT client{};
  GetClientRect(main(), &client);
  EXPECT_EQ(client.right, 900);
  EXPECT_EQ(client.bottom, 584);
  ExpectWizardButtons();
  EXPECT_EQ(BoxOf(Button(kPrimary)), (Box{726, 526, 126, 44}));
}

TEST_F(Geometry, TheFrameKeepsOnlyTheWizardButtonsAndThePageArea) {
  for (int id : {kPrimary, kCancel, kBack, kPageArea}) {
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(main(), id))) << id;
  }
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(main(), kHeaderTitle)));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(main(), kBranding)));
  EXPECT_EQ(TextOf(Button(kCancel)), L"Cancel");
  EXPECT_EQ(TextOf(Button(kBack)), L"Back");
  for (int id : {kPrimary, kCancel, kBack}) EXPECT_EQ(FontOf(Button(id)), Font(17, 700)) << id;

  struct HeaderLabel {
    int id;
    const wchar_t* text;
    Box box;
    int size;
    int weight;
  };
  const HeaderLabel labels[] = {
      {6201, L"Emberquaint", {94, 28, 185, 43}, 28, 700},
      {6202, L"Secure Viewer", {300, 36, 250, 31}, 19, 400},
      {6203, L"emberquaint.com", {40, 536, 240, 27}, 16, 400},
  };
  for (const HeaderLabel& label : labels) {
    HWND window = GetDlgItem(main(), label.id);
    ASSERT_NE(window, nullptr) << label.id;
    EXPECT_EQ(TextOf(window), label.text) << label.id;
    EXPECT_EQ(BoxOf(window), Converted(label.box)) << label.id;
    EXPECT_EQ(FontOf(window), Font(label.size, label.weight)) << label.id;
    EXPECT_TRUE(IsWindowVisible(window)) << label.id;
  }
}

TEST_F(Geometry, DpiChangeSizesTheWindowForTheNewDpi) {
  ChangeDpi(120, WindowRect(main()));
  Expected expected = ExpectedFit(WorkArea(main()), FrameFor(main(), 120), 120);
  ASSERT_EQ(expected.scale, 1.25f) << "the screen is too small for this case";
  EXPECT_TRUE(SameRect(WindowRect(main()), expected.window));
  // Wine draws the frame of a DPI-unaware window at 96 DPI; the layout takes
  // whatever client width results.
  ExpectWizardButtons();
  EXPECT_EQ(FontOf(Button(kPrimary)), Font(17, 700));
}

// Without a frame the client is exactly what the scale gives.
TEST_F(Geometry, ScaleOnePointTwoFiveRoundsHalvesUp) {
  SetWindowLongW(main(), GWL_STYLE, WS_POPUP | WS_VISIBLE);
  SetWindowPos(main(), nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  ChangeDpi(120, WindowRect(main()));
  RECT client{};
  GetClientRect(main(), &client);
  ASSERT_EQ(client.right, 1125);
  EXPECT_EQ(client.bottom, 730);
  // 907.5, 657.5 and 157.5 go up.
  EXPECT_EQ(BoxOf(Button(kPrimary)), (Box{908, 658, 158, 55}));
  EXPECT_EQ(BoxOf(Button(kCancel)), (Box{743, 658, 145, 55}));
  EXPECT_EQ(BoxOf(Button(kBack)), (Box{598, 658, 125, 55}));
  EXPECT_EQ(FontOf(Button(kPrimary)), (FontFacts{-21, 700}));
  EXPECT_EQ(FontOf(GetDlgItem(main(), 6201)), (FontFacts{-35, 700}));
  EXPECT_EQ(BoxOf(GetDlgItem(main(), 6201)), (Box{118, 35, 231, 54}));
}

TEST_F(Geometry, DpiChangeUsesTheSuggestedMonitorNotItsSize) {
  RECT tiny{100, 100, 110, 110};
  ChangeDpi(96, tiny);
  Expected expected = ExpectedFit(WorkArea(main()), FrameFor(main(), 96), 96);
  EXPECT_TRUE(SameRect(WindowRect(main()), expected.window));
}

TEST_F(Geometry, PageDialogIsPlacedOnThePageArea) {
  HWND page = ShowPage(PageKind::Empty, L"ready");
  EXPECT_EQ(BoxOf(page), (Box{0, 101, 900, 406}));
  ChangeDpi(120, WindowRect(main()));
  EXPECT_EQ(BoxOf(page), Converted(Box{0, 101, 900, 406}));
  EXPECT_EQ(BoxOf(GetDlgItem(page, 6101)), Converted(Box{40, 27, 465, 94}));
  EXPECT_EQ(FontOf(GetDlgItem(page, 6101)), Font(31, 700));
}

// A minimised window has no client area: a page announced meanwhile (the
// installer moving on by itself) keeps the last scale, and the restore lays
// the wizard out again.
TEST_F(Geometry, PageShownWhileMinimisedIsLaidOutOnRestore) {
  ShowWindow(main(), SW_MINIMIZE);
  PumpMessages();
  ASSERT_TRUE(IsIconic(main()));
  HWND page = ShowPage(PageKind::Finish, L"finish");
  SetWindowTextW(Button(kPrimary), L"&Finish");
  ShowWindow(main(), SW_RESTORE);
  PumpMessages();
  ASSERT_FALSE(IsIconic(main()));
  EXPECT_EQ(BoxOf(Button(kPrimary)), (Box{726, 526, 126, 44}));
  ExpectWizardButtons();
  EXPECT_EQ(BoxOf(page), (Box{0, 101, 900, 406}));
  EXPECT_EQ(BoxOf(GetDlgItem(page, 6101)), (Box{40, 27, 465, 94}));
  EXPECT_EQ(FontOf(GetDlgItem(page, 6101)), (FontFacts{-31, 700}));
  EXPECT_EQ(BoxOf(GetDlgItem(page, 6301)), (Box{40, 315, 455, 28}));
  EXPECT_EQ(BoxOf(GetDlgItem(main(), 6201)), (Box{94, 28, 185, 43}));
}

// The installer started minimised: the window is fitted when it is restored.
class GeometryMinimisedInit : public Geometry {
 protected:
  void BeforeInit() override {
    ShowWindow(main(), SW_SHOWMINNOACTIVE);
    PumpMessages();
  }
};

TEST_F(GeometryMinimisedInit, RestoreShowsTheFittedWizard) {
  ASSERT_TRUE(IsIconic(main()));
  HWND page = ShowPage(PageKind::Empty, L"ready");
  ShowWindow(main(), SW_RESTORE);
  PumpMessages();
  Expected expected = ExpectedFit(WorkArea(main()), FrameFor(main(), 96), 96);
  ASSERT_EQ(expected.scale, 1.0f) << "the screen is too small for this case";
  EXPECT_TRUE(SameRect(WindowRect(main()), expected.window));
  ExpectWizardButtons();
  EXPECT_EQ(BoxOf(Button(kPrimary)), (Box{726, 526, 126, 44}));
  EXPECT_EQ(BoxOf(GetDlgItem(page, 6101)), (Box{40, 27, 465, 94}));
}

// A work area smaller than the window frame gives no usable scale: the
// wizard keeps half size, larger than the work area.
TEST_F(Geometry, TinyWorkAreaKeepsAMinimumScale) {
  for (RECT work : {RECT{0, 0, 30, 30}, RECT{0, 0, 300, 200}}) {
    FakeWorkArea(work);
    ChangeDpi(96, RECT{0, 0, 10, 10});
    Frame frame = FrameFor(main(), 96);
    RECT window = WindowRect(main());
    EXPECT_EQ(window.right - window.left, frame.width + 450) << work.right;
    EXPECT_EQ(window.bottom - window.top, frame.height + 292) << work.right;
    EXPECT_EQ(FontOf(Button(kPrimary)), (FontFacts{-9, 700})) << work.right;
  }
}

// Windows before 10 1607 has no per-DPI functions: the plug-in looks them up,
// and without them takes the system DPI and the frame of AdjustWindowRectEx.
std::vector<std::string> looked_up;
using GetProcAddressFunction = FARPROC(WINAPI*)(HMODULE, LPCSTR);
GetProcAddressFunction real_get_proc_address = nullptr;

FARPROC WINAPI OlderGetProcAddress(HMODULE module, LPCSTR name) {
  if (HIWORD(reinterpret_cast<UINT_PTR>(name)) != 0) {
    std::string function(name);
    if (function == "GetDpiForWindow" || function == "AdjustWindowRectExForDpi") {
      looked_up.push_back(function);
      return nullptr;
    }
  }
  return real_get_proc_address(module, name);
}

class GeometryOlderWindows : public Geometry {
 protected:
  void BeforeInit() override {
    looked_up.clear();
    void* original = host_.PatchImport("kernel32.dll", "GetProcAddress",
                                       reinterpret_cast<void*>(&OlderGetProcAddress));
    ASSERT_NE(original, nullptr);
    real_get_proc_address = reinterpret_cast<GetProcAddressFunction>(original);
  }
};

TEST_F(GeometryOlderWindows, FallsBackToTheSystemDpiAndFrame) {
  EXPECT_NE(std::find(looked_up.begin(), looked_up.end(), "GetDpiForWindow"), looked_up.end());
  EXPECT_NE(std::find(looked_up.begin(), looked_up.end(), "AdjustWindowRectExForDpi"),
            looked_up.end());
  RECT work = WorkArea(main());
  Frame system_frame = FrameFor(main(), 96);
  EXPECT_TRUE(SameRect(WindowRect(main()), ExpectedFit(work, system_frame, 96).window));
  ExpectWizardButtons();
  // A DPI change still scales; the frame stays the system DPI's.
  ChangeDpi(120, WindowRect(main()));
  ASSERT_NE(FrameFor(main(), 120).height, system_frame.height) << "frames alike: no case";
  EXPECT_TRUE(SameRect(WindowRect(main()), ExpectedFit(work, system_frame, 120).window));
  ExpectWizardButtons();
}

// Windows' own frames, which Wine does not have: 16 x 39 at 96 DPI and
// 20 x 48 at 120 DPI.
BOOL WINAPI WindowsFrameForDpi(LPRECT rect, DWORD, BOOL, DWORD, UINT dpi) {
  int grow = dpi >= 120 ? 10 : 8;
  int caption = dpi >= 120 ? 28 : 23;
  InflateRect(rect, grow, grow);
  rect->top -= caption;
  return TRUE;
}

FARPROC WINAPI WindowsFrameGetProcAddress(HMODULE module, LPCSTR name) {
  if (HIWORD(reinterpret_cast<UINT_PTR>(name)) != 0 &&
      std::string(name) == "AdjustWindowRectExForDpi") {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&WindowsFrameForDpi));
  }
  return real_get_proc_address(module, name);
}

// The worked examples, with Windows' frames and work areas fed in.
class GeometryWorkedExamples : public Geometry {
 protected:
  void BeforeInit() override {
    void* original = host_.PatchImport("kernel32.dll", "GetProcAddress",
                                       reinterpret_cast<void*>(&WindowsFrameGetProcAddress));
    ASSERT_NE(original, nullptr);
    real_get_proc_address = reinterpret_cast<GetProcAddressFunction>(original);
    FakeWorkArea(RECT{0, 0, 1920, 1040});
  }
};

TEST_F(GeometryWorkedExamples, WindowsFramesGiveTheWorkedWindows) {
  RECT fed{0, 0, 0, 0};
  WindowsFrameForDpi(&fed, 0, FALSE, 0, 96);
  ASSERT_EQ(fed.right - fed.left, 16);
  ASSERT_EQ(fed.bottom - fed.top, 39);
  // 96 DPI on 1920 x 1040: scale 1, 916 x 623 at (502, 208).
  EXPECT_TRUE(SameRect(WindowRect(main()), RECT{502, 208, 502 + 916, 208 + 623}));
  // 120 DPI on 1366 x 728: the height limits, 1031 x 704 at (167, 12).
  FakeWorkArea(RECT{0, 0, 1366, 728});
  ChangeDpi(120, WindowRect(main()));
  EXPECT_TRUE(SameRect(WindowRect(main()), RECT{167, 12, 167 + 1031, 12 + 704}));
  ExpectWizardButtons();
}

// Run on a 1366 x 728 screen: at 120 DPI the height limits the scale.
TEST_F(Geometry, HeightLimitedAtOneTwentyDpi) {
  RECT work = WorkArea(main());
  if (work.right - work.left != 1366 || work.bottom - work.top != 728) {
    GTEST_SKIP() << "needs a 1366 x 728 work area";
  }
  ChangeDpi(120, WindowRect(main()));
  Frame frame = FrameFor(main(), 120);
  Expected expected = ExpectedFit(work, frame, 120);
  float height_limit = static_cast<float>(728 - frame.height - 24) / 584.0f;
  EXPECT_EQ(expected.scale, height_limit);
  EXPECT_LT(expected.scale, 1.25f);
  EXPECT_TRUE(SameRect(WindowRect(main()), expected.window));
  EXPECT_EQ(expected.window.bottom - expected.window.top, 728 - 24);
  // The layout then takes its scale from the client width that resulted.
  ExpectWizardButtons();
  if (frame.width == 20 && frame.height == 48) {
    EXPECT_TRUE(SameRect(WindowRect(main()), RECT{167, 12, 167 + 1031, 12 + 704}));
  }
}

}  // namespace
}  // namespace eqtest
