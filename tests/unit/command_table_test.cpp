// The command table through the headless shell: the commands that answer at once, the
// argument errors, and the hand-off of the task commands.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/commands_fixture.h"
#include "support/process_settings_restorer.h"
#include "native_video/video_session.h"

namespace eq::testing {
namespace {

using headless::CommandReplyRecord;
using Kind = CommandReplyRecord::Kind;

class CommandTable : public CommandsTest {
 protected:
  CommandReplyRecord call(const std::string& name, const std::string& args = "{}") {
    auto responder = shell_->call_command(name, args, "main", service_page());
    // Keep the loop turning while a task works, in case it posts back to it.
    shell_->run_until([&] { return responder->reply_count() > 0; });
    auto reply = responder->current();
    EXPECT_EQ(responder->reply_count(), 1) << name;
    return reply;
  }
  // A call straight into the handler, bypassing the shell's access check. The reply handle
  // is kept, so that what the handler itself answered can be told from a dropped call.
  struct Dispatched {
    bool handled;
    std::shared_ptr<headless::RecordingResponder> record;
    std::shared_ptr<platform::CommandResponder> handle;
  };
  Dispatched dispatch(const std::string& name, std::optional<std::string> window) {
    auto record = std::make_shared<headless::RecordingResponder>();
    auto handle = platform::make_command_responder(record);
    platform::CommandCall c;
    c.name = name;
    c.args = platform::JsonNode::object();
    c.caller = platform::CommandCaller{std::move(window), false, service_page()};
    c.responder = handle;
    c.context = shell_.get();
    bool handled = dispatch_command(*viewer_, std::move(c));
    return {handled, record, handle};
  }
};

void expect_error(const CommandReplyRecord& r, const std::string& text) {
  EXPECT_EQ(r.kind, Kind::Error);
  EXPECT_EQ(r.error, text);
}

void expect_argument_error(const CommandReplyRecord& r, const std::string& key, const std::string& command) {
  ASSERT_EQ(r.kind, Kind::Error);
  EXPECT_NE(r.error.find(key), std::string::npos) << r.error;
  EXPECT_NE(r.error.find(command), std::string::npos) << r.error;
}

TEST_F(CommandTable, ReturnToLauncherBeforeAnyLauncherAddress) {
  const auto before = viewer_->video().generation();
  auto r = call("return_to_launcher");
  expect_error(r, "launcher_url_unavailable");
  EXPECT_EQ(viewer_->video().generation(), before + 1) << "the video is closed all the same";
  EXPECT_TRUE(shell_->urls_loaded("main").empty());
}

TEST_F(CommandTable, ReturnToLauncherLoadsTheRecordedAddress) {
  shell_->page_load("main", platform::PageLoadPhase::Finished, local_page() + "?invite=x");
  shell_->page_load("main", platform::PageLoadPhase::Finished, service_page());
  auto r = call("return_to_launcher");
  EXPECT_EQ(r.kind, Kind::Json);
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(shell_->urls_loaded("main"), std::vector<std::string>{local_page() + "?invite=x"});
}

// Keeps, with the reply, the loads that the window had been asked for by then.
class LoadsAtReply : public platform::ReplySink {
 public:
  explicit LoadsAtReply(headless::HeadlessShell& shell) : shell_(shell) {}
  void deliver_json(std::string json_text) override { keep("json " + json_text); }
  void deliver_bytes(std::vector<std::uint8_t>) override { keep("bytes"); }
  void deliver_error(std::string message) override { keep("error " + message); }
  std::string reply;
  std::vector<std::string> loads;

 private:
  void keep(std::string what) {
    reply = std::move(what);
    loads = shell_.urls_loaded("main");
  }
  headless::HeadlessShell& shell_;
};

// The page's call is answered while the page is still there: a navigation asked first would
// cancel the call in flight in the web view, and the page would see an error.
TEST_F(CommandTable, ReturnToLauncherAnswersBeforeTheWindowLeavesThePage) {
  shell_->page_load("main", platform::PageLoadPhase::Finished, local_page());
  shell_->page_load("main", platform::PageLoadPhase::Finished, service_page());
  auto sink = std::make_shared<LoadsAtReply>(*shell_);
  platform::CommandCall c;
  c.name = "return_to_launcher";
  c.args = platform::JsonNode::object();
  c.caller = platform::CommandCaller{"main", false, service_page()};
  c.responder = platform::make_command_responder(sink);
  c.context = shell_.get();
  ASSERT_TRUE(dispatch_command(*viewer_, std::move(c)));
  EXPECT_EQ(sink->reply, "json null");
  EXPECT_TRUE(sink->loads.empty()) << "the window was sent away before the answer: " << sink->loads.front();
  EXPECT_EQ(shell_->urls_loaded("main"), std::vector<std::string>{local_page()}) << "and then it is";
}

// Once answered, the call cannot carry a navigation that the shell refuses: it goes to
// standard error instead.
TEST_F(CommandTable, ReturnToLauncherWritesANavigationThatCannotBeAsked) {
  shell_->page_load("main", platform::PageLoadPhase::Finished, local_page());
  shell_->set_load_url_failure("web view gone");
  ::testing::internal::CaptureStderr();
  auto r = call("return_to_launcher");
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.kind, Kind::Json);
  EXPECT_EQ(r.json, "null");
  EXPECT_NE(written.find("launcher_navigation_failed:web view gone\n"), std::string::npos) << written;
}

TEST_F(CommandTable, WindowCommandsRefuseACallerThatIsNotAWindow) {
  const auto before = viewer_->video().generation();
  for (const char* name : {"return_to_launcher", "native_video_frame"}) {
    auto [handled, responder, handle] = dispatch(name, std::nullopt);
    EXPECT_TRUE(handled) << name;
    auto r = responder->current();
    EXPECT_EQ(r.kind, Kind::Error) << name;
    EXPECT_NE(r.error.find(name), std::string::npos) << r.error;
  }
  EXPECT_EQ(viewer_->video().generation(), before) << "an argument error ends the command before any work";
}

TEST_F(CommandTable, NativeVideoFrameAnswersWhatTheVideoSessionGives) {
  auto expected = video::native_video_frame(viewer_->video(), *shell_, "main");
  auto r = call("native_video_frame");
  if (expected) {
    EXPECT_EQ(r.kind, Kind::Bytes);
    EXPECT_EQ(r.bytes, *expected);
  } else {
    expect_error(r, expected.error().message);
  }
}

TEST_F(CommandTable, TestNotificationChoosesArabicOnlyForExactlyAr) {
  struct Case {
    const char* args;
    const char* title;
  };
  for (const Case& c : {Case{R"({"locale":"ar"})", "تم تفعيل تنبيهات Emberquaint"},
                        Case{R"({"locale":"AR"})", "Emberquaint alerts are enabled"},
                        Case{R"({"locale":"fr"})", "Emberquaint alerts are enabled"},
                        Case{R"({"locale":""})", "Emberquaint alerts are enabled"}}) {
    SetUp();
    auto r = call("test_notification", c.args);
    EXPECT_EQ(r.json, "null") << c.args;
    ASSERT_EQ(shell_->toasts().size(), 1u) << c.args;
    EXPECT_EQ(shell_->toasts()[0].title, c.title) << c.args;
    EXPECT_EQ(shell_->toasts()[0].sound, "Reminder");
  }
}

TEST_F(CommandTable, TestNotificationArgumentErrorsShowNothing) {
  for (const char* args : {R"({})", R"({"locale":5})", R"({"locale":null})"}) {
    expect_argument_error(call("test_notification", args), "locale", "test_notification");
  }
  EXPECT_TRUE(shell_->toasts().empty());
}

TEST_F(CommandTable, TestNotificationPassesOnABuildFailure) {
  shell_->set_toast_failure("no program path");
  expect_error(call("test_notification", R"({"locale":"en"})"), "notification unavailable: no program path");
}

TEST_F(CommandTable, ShowReleaseNotificationArguments) {
  struct Case {
    const char* what;
    const char* args;
    std::optional<std::string> bad_key;  // none: the toast is shown
    std::string body;
  };
  const std::string approved = "Your final file is ready. Open Emberquaint to continue.";
  const std::vector<Case> cases = {
      {"approved as a string", R"({"approved":"true","locale":"en"})", "approved", ""},
      {"approved read first", R"({"approved":1,"locale":5})", "approved", ""},
      {"locale missing", R"({"approved":true})", "locale", ""},
      {"fractional count", R"({"approved":true,"locale":"en","remainingDownloads":2.5})", "remainingDownloads", ""},
      {"count of 2^63", R"({"approved":true,"locale":"en","remainingDownloads":9223372036854775808})",
       "remainingDownloads", ""},
      {"count as a string", R"({"approved":true,"locale":"en","remainingDownloads":"3"})", "remainingDownloads", ""},
      {"expiry as a number", R"({"approved":true,"locale":"en","grantExpiresAt":5})", "grantExpiresAt", ""},
      {"count -1", R"({"approved":true,"locale":"en","remainingDownloads":-1,"grantExpiresAt":"2026-03-01T12:34:56Z"})",
       std::nullopt, approved + " -1 downloads available until 2026-03-01 12:34 UTC."},
      {"nulls", R"({"approved":true,"locale":"en","remainingDownloads":null,"grantExpiresAt":null})", std::nullopt,
       approved},
      {"both missing", R"({"approved":true,"locale":"en"})", std::nullopt, approved},
      {"declined", R"({"approved":false,"locale":"en","remainingDownloads":3,"grantExpiresAt":"x"})", std::nullopt,
       "The owner declined your full-access request."},
  };
  for (const auto& c : cases) {
    SetUp();
    auto r = call("show_release_notification", c.args);
    if (c.bad_key) {
      expect_argument_error(r, *c.bad_key, "show_release_notification");
      EXPECT_TRUE(shell_->toasts().empty()) << c.what;
      EXPECT_TRUE(window_requests().empty()) << c.what;
    } else {
      EXPECT_EQ(r.json, "null") << c.what;
      ASSERT_EQ(shell_->toasts().size(), 1u) << c.what;
      EXPECT_EQ(shell_->toasts()[0].body, c.body) << c.what;
      EXPECT_EQ(window_requests(), kShowMainWindow) << c.what;
    }
  }
}

TEST_F(CommandTable, ShowReleaseNotificationRefusesOtherLocales) {
  for (const char* locale : {"en-US", "EN", "fr", ""}) {
    std::string args = std::string(R"({"approved":true,"locale":")") + locale + "\"}";
    expect_error(call("show_release_notification", args), "invalid notification locale");
  }
  EXPECT_TRUE(shell_->toasts().empty());
  EXPECT_TRUE(window_requests().empty());
}

TEST_F(CommandTable, RequestNotificationPermissionIsAlwaysTrue) {
  for (int i = 0; i < 2; ++i) EXPECT_EQ(call("request_notification_permission").json, "true");
}

// Runs with PATH pointing at a folder that holds a stand-in for the settings program.
class NotificationSettings : public CommandTable {
 protected:
  void SetUp() override {
    CommandTable::SetUp();
    dir_ = std::filesystem::temp_directory_path() /
           ("eq-settings-" + std::to_string(platform::process_id()) + "-" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
    saved_path_ = platform::process_get_env("PATH").value_or("");
    // PATH is recorded as it is, so the tests may change it.
    env_.emplace(std::vector<std::pair<std::string, std::string>>{{"PATH", saved_path_},
                                                                  {"XDG_CURRENT_DESKTOP", "GNOME"}});
  }
  void TearDown() override {
    env_.reset();
    std::filesystem::remove_all(dir_);
    CommandTable::TearDown();
  }
  std::filesystem::path dir_;
  std::string saved_path_;
  std::optional<test::ScopedEnv> env_;
};

TEST_F(NotificationSettings, StartsTheDesktopsSettingsWithoutWaiting) {
  auto launcher = notification_settings_launcher();
  auto out = dir_ / "args.txt";
  auto program = dir_ / launcher.program;
  {
    std::ofstream s(program);
    s << "#!/bin/sh\necho \"$@\" > " << out.string() << ".tmp && mv " << out.string() << ".tmp " << out.string()
      << "\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  ASSERT_TRUE(platform::process_set_env("PATH", dir_.string() + ":" + saved_path_));

  EXPECT_EQ(call("open_notification_settings").json, "null");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);  // a bound on a hang only
  while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "notifications");
}

TEST_F(NotificationSettings, ReportsAProgramThatCannotStart) {
  ASSERT_TRUE(platform::process_set_env("PATH", dir_.string()));
  auto r = call("open_notification_settings");
  ASSERT_EQ(r.kind, Kind::Error);
  EXPECT_EQ(r.error.rfind("could not open Windows settings: ", 0), 0u) << r.error;
  EXPECT_GT(r.error.size(), std::string("could not open Windows settings: ").size()) << "the reason follows";
}

TEST_F(CommandTable, TaskCommandsStartTheirBodiesWhichAnswerOnce) {
  // Their bodies read their own arguments: an empty object is always refused.
  for (const char* name : {"monitor_release", "download_approved_file", "native_video_open", "native_video_control"}) {
    auto responder = shell_->call_command(name, "{}", "main", service_page());
    shell_->run_until([&] { return responder->reply_count() > 0; });
    auto r = responder->current();
    EXPECT_EQ(r.kind, Kind::Error) << name;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(responder->reply_count(), 1) << name;
  }
}

TEST_F(CommandTable, HandlesExactlyTheTenNames) {
  for (const char* name : {"Return_to_launcher", "return_to_launcher ", "return_to", "", "notification:notify",
                           "open_notification_settings_"}) {
    auto [handled, responder, handle] = dispatch(name, "main");
    EXPECT_FALSE(handled) << name;
    EXPECT_EQ(responder->reply_count(), 0) << name;
  }
  for (const char* name : {"request_notification_permission", "return_to_launcher"}) {
    auto [handled, responder, handle] = dispatch(name, "main");
    EXPECT_TRUE(handled) << name;
    EXPECT_EQ(responder->reply_count(), 1) << name;
  }
}

TEST_F(CommandTable, NamesOutsideTheManifestAreRefusedBeforeTheTable) {
  for (const char* name : {"Test_notification", "test_notification ", "test_notif"}) {
    auto r = call(name, R"({"locale":"en"})");
    expect_error(r, std::string("Command ") + name + " not allowed by ACL");
  }
  EXPECT_TRUE(shell_->toasts().empty());
}

}  // namespace
}  // namespace eq::testing
