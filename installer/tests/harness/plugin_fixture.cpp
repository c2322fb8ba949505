/*
 * Sets up one plug-in test: a FakeInstaller window, a loaded plug-in and the string stack that
 * passes arguments to it. SetUp loads the DLL, lets BeforeInit patch it, calls Init and only then
 * shows the window. Tests announce pages through the stack and compare real positions and fonts
 * with values scaled from the window's current width.
 */
#include "plugin_fixture.h"

#include <ostream>

namespace eqtest {

std::ostream& operator<<(std::ostream& out, const Box& box) {
  return out << "(" << box.x << ", " << box.y << ", " << box.width << ", " << box.height << ")";
}

std::ostream& operator<<(std::ostream& out, const FontFacts& font) {
  return out << font.height << "/" << font.weight;
}

Box BoxOf(HWND child) {
  RECT rect{};
  GetWindowRect(child, &rect);
  // A count of 2 treats the rectangle as two points, moving both corners from screen to parent
  // coordinates.
  MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

std::wstring TextOf(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return text;
}

FontFacts FontOf(HWND window) {
  auto font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
  LOGFONTW facts{};
  // A window that reports no font gives 0/0 rather than a guess.
  if (font == nullptr || GetObjectW(font, sizeof facts, &facts) == 0) return {0, 0};
  return {static_cast<int>(facts.lfHeight), static_cast<int>(facts.lfWeight)};
}

std::wstring HandleText(HWND window) {
  return std::to_wstring(reinterpret_cast<UINT_PTR>(window));
}

void PluginTest::SetUp() {
  installer_ = std::make_unique<FakeInstaller>(L"Emberquaint Secure Viewer Setup", main_kind_);
  ASSERT_TRUE(host_.Load()) << "EmberquaintUI.dll beside the test program, with its exports";
  BeforeInit();
  host_.Init(main(), stack_);
  ShowWindow(main(), SW_SHOW);
  SetForegroundWindow(main());
  PumpMessages();
}

void PluginTest::TearDown() {
  // The unload callback runs while the FakeInstaller still exists, so the order of these two lines
  // matters.
  host_.Unload();
  installer_.reset();
}

HWND PluginTest::ShowPage(PageKind kind, const std::wstring& key) {
  HWND page = installer_->MakePage(kind);
  CallPage(HandleText(page), key);
  return page;
}

void PluginTest::CallPage(const std::wstring& handle_text, const std::wstring& key) {
  // The key goes first so that the handle ends up on top and is popped first.
  stack_.Push(key);
  stack_.Push(handle_text);
  host_.Page(main(), stack_);
}

float PluginTest::CurrentScale() const {
  RECT client{};
  GetClientRect(main(), &client);
  return static_cast<float>(client.right) / 900.0f;
}

int PluginTest::Converted(double value) const {
  // Adding 0.5 before the cut rounds values from zero up: 13 at scale 1.5 is 19.5 and gives 20.
  return static_cast<int>(value * static_cast<double>(CurrentScale()) + 0.5);
}

Box PluginTest::Converted(Box logical) const {
  // Position and size are rounded separately: at scale 1.5, x 1 and width 1 give 2 and 2, so the
  // right edge is 4, not 3.
  return {Converted(logical.x), Converted(logical.y), Converted(logical.width),
          Converted(logical.height)};
}

FontFacts PluginTest::Font(int size, int weight) const {
  // A weight of 600 is expected back as 700; other weights stay as given.
  return {-Converted(size), weight == 600 ? 700 : weight};
}

void PluginTest::ChangeDpi(UINT dpi, RECT suggested) {
  // SendMessageW returns after the message is handled, so the pointer to the local rectangle stays
  // valid throughout.
  SendMessageW(main(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
}

}  // namespace eqtest
