// "Quit completely" while a release monitor waits for the service's decision and an approved
// download waits for the rest of its body: the viewer cancels both, closes the video, stops
// its run time and only then destroys the shell, and the process ends with exit code 0. Any
// use of freed memory, leak or data race makes the sanitizer of the build (address and leak
// checkers, or ThreadSanitizer) change the exit code or print a report, failing the test.
#include <gtest/gtest.h>

#include <stdlib.h>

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

}  // namespace
}  // namespace eq
