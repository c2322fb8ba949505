/*
 * Drives the viewer's start-up code against the headless shell: the viewer's hooks and set-up step
 * go into a builder, a test fires shell events, and the outcome is read from the state the double
 * records. ready() runs the set-up, and tray and menu actions are followed by drain() before their
 * effect is checked. The scheme registration also waits for the main window's first finished load
 * and then runs on another thread, so its tests poll against a deadline. The death tests call
 * run() in a child process and check its exit code and message.
 */
#include "lib/startup.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "config/embedded_assets.h"
#include "lib/desktop_entry.h"
#include "lib/viewer.h"
#include "platform/os.h"
#include "shell_headless/headless_shell.h"
#include "support/process_settings_restorer.h"
#include "support/test_files.h"

namespace eq {
namespace {

using headless::HeadlessShell;
using platform::TrayButtonState;
using platform::TrayEvent;
using platform::TrayEventKind;
using platform::TrayMouseButton;

// A shell on a fresh viewer; the viewer goes first, as in the program.
struct Started {
  // Members are destroyed in reverse order of declaration, so swapping these two would destroy the
  // shell before the viewer.
  std::unique_ptr<HeadlessShell> shell;
  std::unique_ptr<Viewer> viewer;
  // Lets a test write shell->ready() for the double and shell.viewer for the viewer itself.
  HeadlessShell* operator->() const { return shell.get(); }
};

Started started_shell() {
  Started s;
  s.viewer = std::make_unique<Viewer>();
  platform::ShellBuilder b;
  install_viewer_hooks(*s.viewer, b);
  // The hooks hold the viewer's raw address. It stays valid when Started is moved, since moving a
  // unique_ptr does not move the object, but no hook may run once the viewer is gone.
  b.setup_hook = [viewer = s.viewer.get()](platform::Shell& app) { return setup_app(*viewer, app); };
  s.shell = std::make_unique<HeadlessShell>(std::move(b), config::build_app_context(config::embedded_asset_set()));
  // This hook is set on the finished shell, not in the builder, so it comes after the
  // construction.
  s.shell->set_run_event_hook(
      [viewer = s.viewer.get()](platform::Shell& app, platform::RunEvent& e) { on_run_event(*viewer, app, e); });
  return s;
}

// The set-up step and then the main window's first finished load, which lets the start-up
// work held for it go (the registration).
Status ready_and_first_load(Started& s) {
  // A failed set-up is returned as it is, without a page load.
  Status st = s->ready();
  if (st.ok()) s->page_load("main", platform::PageLoadPhase::Finished, s->shell_local_origin() + "/index.html");
  return st;
}

TEST(Startup, SetupBuildsTheTrayAndWipesBrowsingData) {
  auto shell = started_shell();
  ASSERT_TRUE(shell->ready().ok());
  auto tray = shell->tray();
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->id, "emberquaint-tray");
  EXPECT_EQ(tray->tooltip, "Emberquaint Secure Viewer");
  // The menu stays off the left click, which is left to show the window through the tray event.
  EXPECT_FALSE(tray->menu_on_left_click);
  // An assertion, because the next lines index both items.
  ASSERT_EQ(tray->menu.items.size(), 2u);
  EXPECT_EQ(tray->menu.items[0].id, "open");
  EXPECT_EQ(tray->menu.items[0].text, "Open Emberquaint");
  EXPECT_EQ(tray->menu.items[1].id, "quit");
  EXPECT_EQ(tray->menu.items[1].text, "Quit completely");
  ASSERT_TRUE(tray->image.has_value());
  // 4096 bytes are 1024 pixels of four bytes each, as in an image of 32 by 32.
  EXPECT_EQ(tray->image->rgba.size(), 4096u);
  // The set-up wipes once; later tests count from there.
  EXPECT_EQ(shell->wipe_count(), 1);
}

// The set-up step registers the scheme for the user it runs as: a desktop entry that runs this
// program, in the data folder, made the scheme's default handler in the config folder; with
// no XDG folders set, both lie below HOME. Each case checks the folders it gave the program.
TEST(Startup, SetupRegistersTheSchemeInTheUsersFolders) {
  namespace fs = std::filesystem;
  // mkdtemp writes the final name over the X characters in place, so the string must be writable
  // and root is taken from it afterwards.
  std::string tmpl = (fs::temp_directory_path() / "eq-registration-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path root = tmpl;
  const auto program = platform::program_file_path();
  ASSERT_TRUE(program);
  // The running program is the test binary here, so the entry must name that path.
  const auto entry_text = desktop_entry_text(*program);
  ASSERT_TRUE(entry_text);

  struct Case {
    std::string name;
    bool xdg_folders_set;
    fs::path data_home, config_home;  // where the registration must write
  };
  const Case cases[] = {
      {"xdg", true, root / "xdg/data", root / "xdg/config"},
      {"home only", false, root / "home-only/home/.local/share", root / "home-only/home/.config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = root / (c.xdg_folders_set ? "xdg/home" : "home-only/home");
    fs::create_directories(home);
    // The home-only case passes no value, so that both XDG variables are unset and the folders
    // below HOME apply.
    auto folder = [&](const fs::path& p) { return c.xdg_folders_set ? std::optional<std::string>(p) : std::nullopt; };
    // The settings must be in place before the shell starts. Being declared before it, they are
    // also restored after it and its viewer are gone, so late registration work does not see the
    // old values.
    test::ScopedEnv env({{"HOME", home.string()}});
    test::ScopedEnv data("XDG_DATA_HOME", folder(c.data_home));
    test::ScopedEnv config("XDG_CONFIG_HOME", folder(c.config_home));

    const fs::path mimeapps = c.config_home / "mimeapps.list";
    // The newline is part of the match, so a line that is half written or goes on after the file
    // name does not count.
    const std::string handler_line = std::string(kSchemeMimeType) + "=" + desktop_entry_file_name() + "\n";
    auto shell = started_shell();
    ASSERT_TRUE(ready_and_first_load(shell).ok());
    // The registration runs on the blocking pool; its last step is xdg-mime's write.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // The poll watches the file that is written last; once the line is there, the desktop entry
    // can be compared without a further wait.
    while (test::read_file(mimeapps).find(handler_line) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(test::read_file(mimeapps).find(handler_line), std::string::npos) << mimeapps;
    EXPECT_EQ(test::read_file(c.data_home / "applications" / desktop_entry_file_name()), *entry_text);
    if (c.xdg_folders_set) {
      EXPECT_TRUE(fs::is_empty(home)) << "nothing lands in HOME beside the XDG folders";
    }
  }
  fs::remove_all(root);
}

TEST(Startup, TrayOrMenuFailureFailsSetup) {
  auto shell = started_shell();
  // Set before ready(), because the set-up is what creates the tray. The message must come through
  // unchanged.
  shell->set_tray_failure("no tray host");
  auto st = shell->ready();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "no tray host");

  auto other = started_shell();
  other->set_menu_failure("menu broke");
  EXPECT_FALSE(other->ready().ok());
  // A menu that fails must leave no tray behind.
  EXPECT_FALSE(other->tray().has_value());
}

TEST(Startup, CloseOfMainIsVetoedAndHidesTheWindow) {
  auto shell = started_shell();
  ASSERT_TRUE(shell->ready().ok());
  // True means the close was vetoed: the window still exists and is merely hidden. The second
  // request shows that the same holds when it is already hidden.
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
  // The set-up has already wiped once, so the exit is measured against this count.
  int before = shell->wipe_count();
  EXPECT_TRUE(shell->request_exit(3));
  EXPECT_EQ(shell->wipe_count(), before + 1);

  // ready() is not called here, so no wipe from the set-up can appear among the requests searched
  // below.
  auto bare = started_shell();
  bare->remove_window("main");
  EXPECT_TRUE(bare->request_exit(0));
  for (const auto& r : bare->requests()) EXPECT_EQ(r.find("webview_wipe_browsing_data"), std::string::npos) << r;
}

TEST(Startup, OnlyALeftButtonReleaseShowsTheWindow) {
  // The first row is a click, of the left button, on release. Every other row differs from it in
  // exactly one of the three fields, so each condition is tested alone.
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
    // A new shell for each row, so that a window shown by one event cannot affect the next.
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
  // A close of main is vetoed, but quitting from the menu must get through with code 0, even with
  // the window hidden.
  EXPECT_EQ(shell->exit_requested(), 0);
  EXPECT_GE(shell->wipe_count(), 2);  // at start and on the exit request
}

TEST(Startup, OpenItemShowsTheHiddenWindowAndUnknownItemsDoNothing) {
  auto shell = started_shell();
  ASSERT_TRUE(shell->ready().ok());
  ASSERT_TRUE(shell->window_hide("main").ok());
  // The unknown item goes first: the window must still be hidden, so the change after "open" can
  // come from that item alone.
  shell->tray_menu("nonsense");
  shell->drain();
  EXPECT_FALSE(shell->window().visible);
  shell->tray_menu("open");
  shell->drain();
  EXPECT_TRUE(shell->window().visible);
}

// True while `pid` runs (a zombie has ended).
bool still_runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No readable stat file means that the process is gone.
  if (!std::getline(stat, line)) return false;
  // The command name stands in brackets and may itself contain a bracket or spaces, so the search
  // starts from the end. In "12 (sh) Z 1" the last bracket is at index 6 and the state letter at
  // 8.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The registration's xdg-mime hangs (with a child of its own) when the viewer stops: the stop
// ends it with its process group instead of waiting for its ten-second limit.
TEST(Startup, TheStopEndsAHangingRegistrationTool) {
  char tmpl[] = "/tmp/eq-hanging-tool-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  const auto pids = dir / "pids";
  std::filesystem::create_directories(dir / "bin");
  {
    std::ofstream tool(dir / "bin" / "xdg-mime");
    // The script starts a long sleep, writes its own process id and the child's, then hangs in
    // wait. The ids go to a second file that is renamed, so the test never reads half a line.
    tool << "#!/bin/sh\nsleep 600 &\necho $$ $! > '" << pids.string() << ".new'\nmv '" << pids.string()
         << ".new' '" << pids.string() << "'\nwait\n";
  }
  std::filesystem::permissions(dir / "bin" / "xdg-mime", std::filesystem::perms::owner_all);
  test::ScopedEnv env({{"PATH", (dir / "bin").string() + ":" + std::getenv("PATH")},
                       {"XDG_DATA_HOME", (dir / "data").string()}});

  auto shell = started_shell();
  ASSERT_TRUE(ready_and_first_load(shell).ok());
  pid_t tool = 0, child = 0;
  const auto started_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Each turn opens the file anew, since a stream that has failed stays failed. Until the file
  // exists, both ids keep their zero.
  while (!(std::ifstream(pids) >> tool >> child) && std::chrono::steady_clock::now() < started_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_NE(child, 0) << "the registration did not run the tool";

  ::testing::internal::CaptureStderr();
  // The capture ends right after this call, so the registration must have given up and written its
  // message by the time shutdown returns.
  shell.viewer->shutdown();
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(written.find("deep-link registration failed: xdg-mime was ended: stopping"), std::string::npos)
      << "the stop waited for the tool: " << written;
  // The tool must be gone at once, while its child is given time below.
  EXPECT_FALSE(still_runs(tool)) << "the tool still runs";
  // The child was killed with the tool's group; it ends as soon as the kill is delivered.
  const auto ended_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (still_runs(child) && std::chrono::steady_clock::now() < ended_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(still_runs(child)) << "the tool's child still runs";
  // If a check above failed, this keeps the long sleep from outliving the test.
  for (pid_t pid : {tool, child})
    if (still_runs(pid)) ::kill(pid, SIGKILL);
  std::filesystem::remove_all(dir);
}

// Process-level failures end the process with 101 and their messages.
platform::ShellFactory headless_factory() {
  return [](platform::ShellBuilder b, config::AppContext ctx) -> Result<std::unique_ptr<platform::Shell>> {
    // The pointer is converted to the base type first, so the Result is built from exactly the
    // type it holds.
    return std::unique_ptr<platform::Shell>(std::make_unique<HeadlessShell>(std::move(b), std::move(ctx)));
  };
}

TEST(StartupDeathTest, AFailingContextThreadEndsWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code of run() is handed to std::exit, so the test holds whether run() returns 101 or
  // ends the process itself. The text of the exception must follow the fixed prefix.
  EXPECT_EXIT(std::exit(run(headless_factory(),
                            [](config::EmbeddedAssets) -> config::AppContext { throw std::runtime_error("no memory"); })),
              testing::ExitedWithCode(101), "failed to create the application context: no memory");
}

TEST(StartupDeathTest, AFailingApplicationBuildEndsWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The factory reports its failure as a returned error, not as an exception; run() must turn it
  // into the same exit code 101.
  auto failing = [](platform::ShellBuilder, config::AppContext) -> Result<std::unique_ptr<platform::Shell>> {
    return make_error("no display");
  };
  EXPECT_EXIT(std::exit(run(failing)), testing::ExitedWithCode(101),
              "error while building Emberquaint Secure Viewer: no display");
}

}  // namespace
}  // namespace eq
