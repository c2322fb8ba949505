#include "lib/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "config/embedded_assets.h"
#include "lib/viewer.h"
#include "shell_headless/headless_shell.h"

namespace eq {
namespace {

using headless::HeadlessShell;
using platform::TrayButtonState;
using platform::TrayEvent;
using platform::TrayEventKind;
using platform::TrayMouseButton;

// A shell on a fresh viewer; the viewer goes first, as in the program.
struct Started {
  std::unique_ptr<HeadlessShell> shell;
  std::unique_ptr<Viewer> viewer;
  HeadlessShell* operator->() const { return shell.get(); }
};

Started started_shell() {
  Started s;
  s.viewer = std::make_unique<Viewer>();
  platform::ShellBuilder b;
  b.setup_hook = [viewer = s.viewer.get()](platform::Shell& app) { return setup_app(*viewer, app); };
  s.shell = std::make_unique<HeadlessShell>(std::move(b), config::build_app_context(config::embedded_asset_set()));
  s.shell->set_run_event_hook(
      [viewer = s.viewer.get()](platform::Shell& app, platform::RunEvent& e) { on_run_event(*viewer, app, e); });
  return s;
}

TEST(Startup, SetupBuildsTheTrayAndWipesBrowsingData) {
  auto shell = started_shell();
  ASSERT_TRUE(shell->ready().ok());
  auto tray = shell->tray();
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->id, "emberquaint-tray");
  EXPECT_EQ(tray->tooltip, "Emberquaint Secure Viewer");
  EXPECT_FALSE(tray->menu_on_left_click);
  ASSERT_EQ(tray->menu.items.size(), 2u);
  EXPECT_EQ(tray->menu.items[0].id, "open");
  EXPECT_EQ(tray->menu.items[0].text, "Open Emberquaint");
  EXPECT_EQ(tray->menu.items[1].id, "quit");
  EXPECT_EQ(tray->menu.items[1].text, "Quit completely");
  ASSERT_TRUE(tray->image.has_value());
  EXPECT_EQ(tray->image->rgba.size(), 4096u);
  EXPECT_EQ(shell->wipe_count(), 1);
}

TEST(Startup, TrayOrMenuFailureFailsSetup) {
  auto shell = started_shell();
  shell->set_tray_failure("no tray host");
  auto st = shell->ready();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "no tray host");

  auto other = started_shell();
  other->set_menu_failure("menu broke");
  EXPECT_FALSE(other->ready().ok());
  EXPECT_FALSE(other->tray().has_value());
}

TEST(Startup, CloseOfMainIsVetoedAndHidesTheWindow) {
  auto shell = started_shell();
  ASSERT_TRUE(shell->ready().ok());
  EXPECT_TRUE(shell->request_close("main"));
  EXPECT_TRUE(shell->has_window("main"));
  EXPECT_FALSE(shell->window().visible);
  EXPECT_TRUE(shell->request_close("main"));
  EXPECT_TRUE(shell->has_window("main"));

  // Another window's close is not the program's business.
  shell->add_window("other");
  EXPECT_FALSE(shell->request_close("other"));
}

TEST(Startup, ExitRequestWipesBrowsingDataOnlyWhenMainExists) {
  auto shell = started_shell();
  ASSERT_TRUE(shell->ready().ok());
  int before = shell->wipe_count();
  EXPECT_TRUE(shell->request_exit(3));
  EXPECT_EQ(shell->wipe_count(), before + 1);

  auto bare = started_shell();
  bare->remove_window("main");
  EXPECT_TRUE(bare->request_exit(0));
  for (const auto& r : bare->requests()) EXPECT_EQ(r.find("webview_wipe_browsing_data"), std::string::npos) << r;
}

TEST(Startup, OnlyALeftButtonReleaseShowsTheWindow) {
  struct Case {
    TrayEvent event;
    bool shows;
  } cases[] = {
      {{TrayEventKind::Click, TrayMouseButton::Left, TrayButtonState::Up}, true},
      {{TrayEventKind::Click, TrayMouseButton::Left, TrayButtonState::Down}, false},
      {{TrayEventKind::Click, TrayMouseButton::Right, TrayButtonState::Up}, false},
      {{TrayEventKind::Click, TrayMouseButton::Middle, TrayButtonState::Up}, false},
      {{TrayEventKind::DoubleClick, TrayMouseButton::Left, TrayButtonState::Up}, false},
      {{TrayEventKind::Enter, TrayMouseButton::Left, TrayButtonState::Up}, false},
      {{TrayEventKind::Move, TrayMouseButton::Left, TrayButtonState::Up}, false},
      {{TrayEventKind::Leave, TrayMouseButton::Left, TrayButtonState::Up}, false},
  };
  for (const auto& c : cases) {
    auto shell = started_shell();
    ASSERT_TRUE(shell->ready().ok());
    ASSERT_TRUE(shell->window_hide("main").ok());
    shell->tray_event(c.event);
    shell->drain();
    EXPECT_EQ(shell->window().visible, c.shows) << static_cast<int>(c.event.kind) << "/"
                                                << static_cast<int>(c.event.button);
  }
}

TEST(Startup, QuitCompletelyExitsWithZero) {
  auto shell = started_shell();
  ASSERT_TRUE(shell->ready().ok());
  ASSERT_TRUE(shell->window_hide("main").ok());
  shell->tray_menu("quit");
  shell->drain();
  EXPECT_EQ(shell->exit_requested(), 0);
  EXPECT_GE(shell->wipe_count(), 2);  // at start and on the exit request
}

TEST(Startup, OpenItemShowsTheHiddenWindowAndUnknownItemsDoNothing) {
  auto shell = started_shell();
  ASSERT_TRUE(shell->ready().ok());
  ASSERT_TRUE(shell->window_hide("main").ok());
  shell->tray_menu("nonsense");
  shell->drain();
  EXPECT_FALSE(shell->window().visible);
  shell->tray_menu("open");
  shell->drain();
  EXPECT_TRUE(shell->window().visible);
}

// Process-level failures end the process with 101 and their messages.
platform::ShellFactory headless_factory() {
  return [](platform::ShellBuilder b, config::AppContext ctx) -> Result<std::unique_ptr<platform::Shell>> {
    return std::unique_ptr<platform::Shell>(std::make_unique<HeadlessShell>(std::move(b), std::move(ctx)));
  };
}

TEST(StartupDeathTest, AFailingContextThreadEndsWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(run(headless_factory(),
                            [](config::EmbeddedAssets) -> config::AppContext { throw std::runtime_error("no memory"); })),
              testing::ExitedWithCode(101), "failed to create the application context: no memory");
}

TEST(StartupDeathTest, AFailingApplicationBuildEndsWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto failing = [](platform::ShellBuilder, config::AppContext) -> Result<std::unique_ptr<platform::Shell>> {
    return make_error("no display");
  };
  EXPECT_EXIT(std::exit(run(failing)), testing::ExitedWithCode(101),
              "error while building Emberquaint Secure Viewer: no display");
}

}  // namespace
}  // namespace eq
