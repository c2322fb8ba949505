// "Quit completely" while a release monitor waits for the service's decision and an approved
// download waits for the rest of its body: the viewer cancels both, closes the video, stops
// its run time and only then destroys the shell, and the process ends with exit code 0. Any
// use of freed memory, leak or data race makes the sanitizer of the build (address and leak
// checkers, or ThreadSanitizer) change the exit code or print a report, failing the test.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "config/app_context.h"
#include "config/embedded_assets.h"
#include "lib/startup.h"
#include "lib/viewer.h"
#include "platform/json.h"
#include "shell_headless/headless_shell.h"
#include "test_service_client.h"
#include "video_test_support.h"
#include "vlc_stub.h"

namespace eq {
namespace {

namespace fs = std::filesystem;
using test::ServiceReply;
using test::TestService;

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kProof = "quitProofAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA.BBBBBBBBBBBB";

std::string args(std::initializer_list<std::pair<const char*, std::string>> pairs) {
  auto o = platform::JsonNode::object();
  for (const auto& [k, v] : pairs) o.add(k, platform::JsonNode::string(v));
  return platform::json_write(o);
}

// The whole life of one viewer; returns what the shell's loop returned. Failed checks are
// recorded by gtest and turn into a nonzero exit below.
int quit_while_busy() {
  TestService service;
  service.start();
  ServiceReply undecided;
  undecided.hold = true;  // the monitor's attempt is still waiting for the reply head
  service.release_status(kToken, {undecided});
  ServiceReply file;
  file.body_size = 4'000'000;
  file.headers = {{"content-disposition", "attachment; filename=\"report.pdf\""}};
  file.body_hold = true;  // the download has its head and waits for the body
  service.download(kToken, file);

  char tmpl[] = "/tmp/eq-quit-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 90;
  const std::string folder = tmpl;

  int code = -1;
  {
    Viewer viewer;
    platform::ShellBuilder builder;
    install_viewer_hooks(viewer, builder);
    builder.notification_facility = true;
    auto owned = std::make_unique<headless::HeadlessShell>(std::move(builder),
                                                           config::build_app_context(config::embedded_asset_set()));
    headless::HeadlessShell& shell = *owned;
    viewer.adopt_shell(std::move(owned));
    const std::string page = service.origin() + "/en/view/quit";
    shell.page_load("main", platform::PageLoadPhase::Finished, page);

    auto monitor = shell.call_command("monitor_release",
                                      args({{"token", kToken}, {"email", "ann@x.io"}, {"name", "Ann"},
                                            {"locale", "en"}, {"theme", "dark"}, {"viewerProof", kProof}}),
                                      "main", page);
    EXPECT_EQ(monitor->wait().json, "null") << monitor->current().error;
    auto download = shell.call_command(
        "download_approved_file", args({{"token", kToken}, {"email", "ann@x.io"}, {"viewerProof", kProof}}), "main",
        page);
    EXPECT_TRUE(shell.run_until([&] { return shell.pending_folder_pickers() > 0; }));
    EXPECT_TRUE(shell.answer_folder_picker(folder));
    // Both exchanges are in flight: the status request and the download's body are held,
    // and the download has made its temporary file.
    EXPECT_EQ(service.wait_held(2), 2u);
    EXPECT_TRUE(shell.run_until([&] { return !fs::is_empty(folder); }));

    on_tray_menu_event(shell, "quit");
    code = shell.shell_run_app([&viewer](platform::Shell& app, platform::RunEvent& event) {
      on_run_event(viewer, app, event);
    });
  }
  EXPECT_TRUE(fs::is_empty(folder)) << "the cancelled download leaves no file behind";
  fs::remove_all(folder);
  return ::testing::Test::HasFailure() ? 91 : code;
}

TEST(QuitWhileBusy, ExitsWithZeroOnceEveryTaskHasStopped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(quit_while_busy()), ::testing::ExitedWithCode(0), "");
}

// "Quit completely" while a video waits on the network: an open for its HEAD, or a playing
// video's ranged read for a body that the service holds. The stop ends every exchange in
// flight before it waits for anything, so the process ends at once, not when those requests
// run out their time limits (ten minutes here, and the session's liveness as well; the alarm
// ends a process still waiting after a minute, and the test fails).
int quit_while_video_waits(bool head_held) {
  TestService service;
  service.start();
  const std::string token = "quitVideo_0123456789abcdef0123456789abcdef";
  ServiceReply stream;
  stream.body_size = 5'000'000;
  stream.hold = head_held;
  stream.body_hold = !head_held;
  service.video_stream(token, stream);

  video_test::TempDir runtime;
  video_test::make_runtime_folder(runtime.path(), video_test::stub_library(true), video_test::Plugins::Folder);
  const std::string library = fs::canonical(runtime.path() + "/native-video/libvlc.so.5").string();
  void* stub_library = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (stub_library == nullptr) return 92;
  auto* stub = reinterpret_cast<VlcStubState* (*)()>(dlsym(stub_library, "vlc_stub_state"))();
  stub->read_on_play = true;  // "play" reads the stream on a thread of its own; "stop" joins it

  int code = -1;
  {
    ViewerOptions options;
    options.video.stream_timeout = std::chrono::minutes(10);
    options.video.liveness = std::chrono::minutes(10);
    options.video_runtime_folder = runtime.path();
    Viewer viewer(std::move(options));
    platform::ShellBuilder builder;
    install_viewer_hooks(viewer, builder);
    auto owned = std::make_unique<headless::HeadlessShell>(std::move(builder),
                                                           config::build_app_context(config::embedded_asset_set()));
    headless::HeadlessShell& shell = *owned;
    viewer.adopt_shell(std::move(owned));
    shell.set_runtime_folder(runtime.path());
    const std::string page = service.origin() + "/en/view/quit-video";
    shell.page_load("main", platform::PageLoadPhase::Finished, page);

    auto opening = shell.call_command("native_video_open", args({{"token", token}}), "main", page);
    if (!head_held) {
      EXPECT_EQ(opening->wait().json, "null") << opening->current().error;
      auto play = shell.call_command("native_video_control", args({{"action", "play"}}), "main", page);
      EXPECT_EQ(play->wait().kind, headless::CommandReplyRecord::Kind::Json) << play->current().error;
    }
    EXPECT_EQ(service.wait_held(1), 1u);
    if (!head_held) {
      EXPECT_TRUE(shell.run_until([&] { return stub->reading.load(); }));
    }

    alarm(60);
    on_tray_menu_event(shell, "quit");
    code = shell.shell_run_app([&viewer](platform::Shell& app, platform::RunEvent& event) {
      on_run_event(viewer, app, event);
    });
  }
  alarm(0);
  EXPECT_EQ(stub->inputs_ended.load(), head_held ? 0 : 1) << "the player's stop joined its reader";
  dlclose(stub_library);
  return ::testing::Test::HasFailure() ? 91 : code;
}

TEST(QuitWhileBusy, EndsAtOnceWhileAVideoWaitsOnTheNetwork) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool head_held : {true, false}) {
    SCOPED_TRACE(head_held ? "held HEAD" : "stalled range read");
    EXPECT_EXIT(std::exit(quit_while_video_waits(head_held)), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace eq
