// A fresh copy of the plug-in, taken over an installer-like main window.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "fake_installer.h"
#include "plugin_host.h"

namespace eqtest {

struct Box {
  int x;
  int y;
  int width;
  int height;
  bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Box& box);

// Where a child sits in its parent's client area.
Box BoxOf(HWND child);

std::wstring TextOf(HWND window);

// Pixel height (negative, as asked for) and weight of a window's font.
struct FontFacts {
  int height;
  int weight;
  bool operator==(const FontFacts&) const = default;
};
std::ostream& operator<<(std::ostream& out, const FontFacts& font);
FontFacts FontOf(HWND window);

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs between loading the plug-in and its Init (to patch its imports).
  virtual void BeforeInit() {}

  HWND main() const { return installer_->main(); }
  HWND Button(int id) const { return installer_->Button(id); }
  FakeInstaller& installer() { return *installer_; }

  // Makes a page dialog and announces it with Page(handle, key).
  HWND ShowPage(PageKind kind, const std::wstring& key);
  // Announces an existing window (or any handle text) with a key.
  void CallPage(const std::wstring& handle_text, const std::wstring& key);

  // The current scale as the layout derives it: client width / 900.
  float CurrentScale() const;
  int Converted(double value) const;
  Box Converted(Box logical) const;
  FontFacts Font(int size, int weight) const;

  // Sends WM_DPICHANGED with the DPI and a suggested rectangle.
  void ChangeDpi(UINT dpi, RECT suggested);

  // The kind of main window SetUp makes.
  MainKind main_kind_ = MainKind::Window;
  std::unique_ptr<FakeInstaller> installer_;
  PluginHost host_;
  StringStack stack_;
};

std::wstring HandleText(HWND window);

}  // namespace eqtest
