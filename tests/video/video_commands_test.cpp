// The three video commands through the command table, with the loopback service and a
// stand-in runtime library that records what the program asks of it.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "native_video/control_task.h"
#include "native_video/open_task.h"
#include "native_video/player_slot.h"
#include "native_video/video_session_state.h"
#include "native_video/video_runtime.h"
#include "native_video/video_session.h"
#include "native_video/video_timing.h"
#include "platform/os.h"
#include "process_settings_restorer.h"
#include "vlc_stub.h"
#include "video_test_support.h"

namespace {

namespace vt = eq::video_test;
using eq::test::ServiceReply;
using eq::test::TestService;
using Kind = vt::Reply::Kind;

bool library_mapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(path) != std::string::npos) return true;
  }
  return false;
}

class VideoCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new TestService();
    service_->start();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  void SetUp() override {
    service_->reset();
    library_path_ = std::filesystem::canonical(runtime_.path() + "/native-video/libvlc.so.5").string();
    // The same file the program loads: one copy in the process, one state, fresh per test.
    stub_handle_ = dlopen(library_path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(stub_handle_, nullptr) << dlerror();
    reinterpret_cast<void (*)()>(dlsym(stub_handle_, "vlc_stub_reset"))();
    stub_ = reinterpret_cast<VlcStubState* (*)()>(dlsym(stub_handle_, "vlc_stub_state"))();
    shell_ = vt::make_shell(runtime_.path());
  }

  // The stand-in runtime's folder, one for the whole process: the program fixes the
  // runtime's plug-in path at its first load and never changes it within a process, so a
  // folder per test would leave every later test of the binary with plug-ins elsewhere.
  static vt::TempDir& stub_runtime() {
    static vt::TempDir folder;
    static const bool made = (vt::make_runtime_folder(folder.path(), vt::stub_library(true), vt::Plugins::Folder), true);
    (void)made;
    return folder;
  }

  void TearDown() override {
    if (stub_) stub_->hold_new = false;
    eq::video::close_video(vt::session());
    EXPECT_TRUE(vt::wait_for_empty_slot());
    shell_.reset();
    if (stub_handle_) dlclose(stub_handle_);
  }

  // A video the service authorises: HEAD answers 200 with its length.
  std::string serve(const std::string& tag, std::uint64_t size = 5000000, int head_delay_ms = 0) {
    const auto token = vt::token(tag);
    ServiceReply reply;
    reply.body_size = size;
    reply.delay_ms = head_delay_ms;
    service_->video_stream(token, reply);
    return token;
  }

  // A video whose ranged reads get their reply head and then wait for a body that the
  // service holds until it is reset.
  std::string serve_stalled(const std::string& tag) {
    const auto token = vt::token(tag);
    ServiceReply reply;
    reply.body_size = 5000000;
    reply.body_hold = true;
    service_->video_stream(token, reply);
    return token;
  }

  std::size_t heads(const std::string& token) {
    std::size_t n = 0;
    for (const auto& r : service_->requests(TestService::video_stream_path(token))) n += r.method == "HEAD";
    return n;
  }

  void expect_error(const vt::Reply& reply, const std::string& code) {
    EXPECT_EQ(reply.kind, Kind::Error) << reply.json;
    EXPECT_EQ(reply.error, code);
  }

  vt::Status expect_status(const vt::Reply& reply) {
    auto status = vt::parse_status(reply);
    EXPECT_TRUE(status) << "kind " << static_cast<int>(reply.kind) << " " << reply.error << reply.json;
    return status.value_or(vt::Status{});
  }

  static TestService* service_;
  vt::TempDir& runtime_ = stub_runtime();
  std::string library_path_;
  void* stub_handle_ = nullptr;
  VlcStubState* stub_ = nullptr;
  // A fresh viewer and shell with these timings in place of SetUp's.
  void restart(eq::video::VideoTimings timings) {
    shell_.reset();
    shell_ = vt::make_shell(runtime_.path(), timings);
  }

  std::unique_ptr<vt::ViewerShell> shell_;
};

TestService* VideoCommands::service_ = nullptr;

TEST_F(VideoCommands, OpenInstallsAPlayerWiredToTheSession) {
  const auto token = serve("open");
  const auto before = vt::session().generation();
  auto reply = vt::open(*shell_, token);
  ASSERT_EQ(reply.kind, Kind::Json) << reply.error;
  EXPECT_EQ(reply.json, "null");
  EXPECT_EQ(vt::session().generation(), before + 1);
  EXPECT_EQ(vt::installed_generation(), before + 1);
  EXPECT_TRUE(shell_->window("main").capture_blocked) << "excluded from capture before any frame exists";

  EXPECT_TRUE(stub_->options_match.load()) << "the nine options in order";
  EXPECT_EQ(stub_->option_count.load(), 9);
  EXPECT_TRUE(stub_->callbacks_set.load());
  EXPECT_TRUE(stub_->format_callbacks_set.load());
  EXPECT_FALSE(stub_->unlock_given.load());
  EXPECT_FALSE(stub_->cleanup_given.load());
  EXPECT_NE(stub_->media_opaque.load(), nullptr);
  EXPECT_EQ(stub_->media_opaque.load(), stub_->video_opaque.load());
  EXPECT_EQ(stub_->media_releases.load(), 1) << "the media is released once the player holds it";
  EXPECT_EQ(stub_->plays.load(), 0) << "opening never starts playback";

  const auto plugin_path = eq::platform::process_get_env("VLC_PLUGIN_PATH");
  EXPECT_EQ(plugin_path, std::filesystem::canonical(runtime_.path()).string() + "/native-video/plugins");

  // The HEAD carried nothing of the program's own.
  auto requests = service_->requests(TestService::video_stream_path(token));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_FALSE(requests[0].header("authorization"));
  EXPECT_FALSE(requests[0].header("cookie"));
  EXPECT_FALSE(requests[0].header("user-agent"));
  EXPECT_FALSE(requests[0].header("range"));

  EXPECT_EQ(vt::frame(*shell_).kind, Kind::Bytes) << "no frame yet: zero bytes";
  EXPECT_TRUE(vt::frame(*shell_).bytes.empty());
}

TEST_F(VideoCommands, HeadRefusalsAndBadLengthsAnswerTheirCodes) {
  struct Case {
    const char* tag;
    ServiceReply head;
    const char* code;
  };
  auto with = [](int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
    ServiceReply r;
    r.status = status;
    r.headers = std::move(headers);
    return r;
  };
  ServiceReply redirect;
  redirect.redirect = "https://elsewhere.example/video";
  ServiceReply redirect_named = redirect;
  redirect_named.headers = {{"x-emberquaint-video-error", "view_limit"}};
  auto length = [](const char* text, int status = 200, std::vector<std::pair<std::string, std::string>> headers = {}) {
    ServiceReply r;
    r.status = status;
    r.headers = std::move(headers);
    r.content_length = text;
    r.body = "";
    return r;
  };
  const std::vector<Case> cases = {
      {"redirect", redirect, "link_unavailable"},
      {"redirect_named", redirect_named, "view_limit"},
      {"forbidden_named", with(403, {{"x-emberquaint-video-error", "view_limit"}}), "view_limit"},
      {"forbidden_caps", with(403, {{"x-emberquaint-video-error", "VIEW_LIMIT"}}), "link_unavailable"},
      {"unauthorised", with(401), "session_expired"},
      {"too_many", with(429, {{"x-emberquaint-video-error", "slow_down"}}), "rate_limited"},
      {"non_ascii_reason", with(403, {{"x-emberquaint-video-error", "view_limit\xC3\xA9"}}), "link_unavailable"},
      {"gone", with(410), "link_unavailable"},
      {"zero_length", length("0"), "video_size_missing"},
      // Lengths an HTTP library would refuse as a malformed reply head: the reply still
      // counts, and only the program's own reading of the length decides.
      {"letters", length("abc"), "video_size_missing"},
      {"negative", length("-5"), "video_size_missing"},
      {"empty", length(""), "video_size_missing"},
      {"lone_plus", length("+"), "video_size_missing"},
      {"lone_minus", length("-"), "video_size_missing"},
      {"huge", length("18446744073709551616"), "video_size_missing"},
      {"no_length", length("none"), "video_size_missing"},
      {"refused_odd_length", length("abc", 403, {{"x-emberquaint-video-error", "view_limit"}}), "view_limit"},
      {"refused_negative_length", length("-1", 401), "session_expired"},
      // Two length fields: the reply's size is known only when they agree.
      {"two_lengths_differ", length("1024", 200, {{"Content-Length", "2048"}}), "video_size_missing"},
      {"two_lengths_one_bad", length("abc", 200, {{"Content-Length", "2048"}}), "video_size_missing"},
      // Accepted: the open goes on to the runtime, which this case's folder lacks.
      {"plus_sign", length("+1024"), "native_runtime_missing"},
      {"two_lengths_agree", length("+1024", 200, {{"Content-Length", "1024"}}), "native_runtime_missing"},
  };
  shell_->set_runtime_folder(runtime_.path() + "/nothing-here");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const auto token = vt::token(c.tag);
    service_->route("HEAD", TestService::video_stream_path(token), c.head);
    const auto before = vt::session().generation();
    expect_error(vt::open(*shell_, token), c.code);
    EXPECT_EQ(vt::session().generation(), before + 1) << "the open took its generation";
    EXPECT_EQ(heads(token), 1u) << "redirects are not followed and nothing is retried";
  }
  expect_error(vt::open(*shell_, "short-token"), "invalid_video_token");
}

TEST_F(VideoCommands, HeadTimeoutIsANetworkFailure) {
  eq::video::VideoTimings t;
  t.stream_timeout = std::chrono::milliseconds(400);
  restart(t);
  const auto token = serve("slow", 1000, 1500);
  expect_error(vt::open(*shell_, token), "network_failed");
}

TEST_F(VideoCommands, RuntimeFolderProblemsAnswerTheirCodes) {
  const auto token = serve("runtime");
  struct Case {
    const char* name;
    std::optional<std::string> library;
    vt::Plugins plugins;
    const char* code;
  };
  const Case cases[] = {
      {"no_plugins", vt::stub_library(true), vt::Plugins::Missing, "native_runtime_missing"},
      {"plugins_is_a_file", vt::stub_library(true), vt::Plugins::File, "native_runtime_missing"},
      {"no_library", std::nullopt, vt::Plugins::Folder, "native_runtime_missing"},
      {"not_a_library", "/etc/hostname", vt::Plugins::Folder, "native_runtime_missing"},
      {"lacks_an_entry_point", vt::stub_library(false), vt::Plugins::Folder, "native_runtime_invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vt::TempDir folder;
    vt::make_runtime_folder(folder.path(), c.library, c.plugins);
    shell_->set_runtime_folder(folder.path());
    expect_error(vt::open(*shell_, token), c.code);
    EXPECT_FALSE(vt::installed_generation());
    EXPECT_FALSE(library_mapped(folder.path())) << "nothing stays loaded";
  }
}

TEST_F(VideoCommands, PluginPathFollowsTheResolvedLibrary) {
  const auto token = serve("link");
  vt::TempDir links;
  const std::string linked_root = links.path() + "/runtime";
  std::filesystem::create_directory_symlink(runtime_.path(), linked_root);
  shell_->set_runtime_folder(linked_root);
  ASSERT_EQ(vt::open(*shell_, token).json, "null");
  EXPECT_EQ(eq::platform::process_get_env("VLC_PLUGIN_PATH"),
            std::filesystem::canonical(runtime_.path()).string() + "/native-video/plugins");
}

// The plug-in path is written once, before runtime threads exist, and never again: an open
// of a runtime whose plug-ins live elsewhere fails instead of rewriting the environment.
TEST_F(VideoCommands, PluginPathIsWrittenOnce) {
  eq::video::fix_video_plugin_path(runtime_.path());
  const auto fixed = eq::platform::process_get_env("VLC_PLUGIN_PATH");
  EXPECT_EQ(fixed, std::filesystem::canonical(runtime_.path()).string() + "/native-video/plugins");
  ASSERT_EQ(vt::open(*shell_, serve("fixed")).json, "null");

  vt::TempDir same;  // the same plug-in folder through a link
  vt::make_runtime_folder(same.path(), vt::stub_library(true), vt::Plugins::Link, *fixed);
  shell_->set_runtime_folder(same.path());
  ASSERT_EQ(vt::open(*shell_, serve("same")).json, "null");

  vt::TempDir other;  // a plug-in folder of its own
  vt::make_runtime_folder(other.path(), vt::stub_library(true), vt::Plugins::Folder);
  shell_->set_runtime_folder(other.path());
  expect_error(vt::open(*shell_, serve("other")), "native_runtime_failed");
  EXPECT_FALSE(vt::installed_generation());
  EXPECT_FALSE(library_mapped(other.path())) << "unloaded again";
  EXPECT_EQ(eq::platform::process_get_env("VLC_PLUGIN_PATH"), fixed);

  shell_->set_runtime_folder(runtime_.path());
  ASSERT_EQ(vt::open(*shell_, serve("fixed-again")).json, "null") << "the session lock stays usable";
}

TEST_F(VideoCommands, RuntimeObjectFailuresReleaseWhatWasMade) {
  const auto first = serve("first");
  ASSERT_EQ(vt::open(*shell_, first).json, "null");
  ASSERT_TRUE(vt::installed_generation());

  struct Case {
    std::atomic<bool> VlcStubState::*knob;
    const char* code;
    int releases;
  };
  const Case cases[] = {
      {&VlcStubState::fail_new, "native_runtime_failed", 0},
      {&VlcStubState::fail_media, "native_media_failed", 1},
      {&VlcStubState::fail_player, "native_player_failed", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const int releases_before = stub_->releases.load();
    (stub_->*c.knob) = true;
    expect_error(vt::open(*shell_, serve(c.code)), c.code);
    (stub_->*c.knob) = false;
    EXPECT_FALSE(vt::installed_generation()) << "the previous player was destroyed first";
    // The earlier player's instance counts in the first case only.
    EXPECT_GE(stub_->releases.load() - releases_before, c.releases);
  }
}

TEST_F(VideoCommands, ActionsDriveTheRuntime) {
  ASSERT_EQ(vt::open(*shell_, serve("actions")).json, "null");
  stub_->length_ms = 60000;
  stub_->time_ms = 1500;

  auto played = expect_status(vt::control(*shell_, "play"));
  EXPECT_TRUE(played.playing);
  EXPECT_DOUBLE_EQ(played.seconds, 1.5);
  EXPECT_DOUBLE_EQ(played.duration, 60.0);
  EXPECT_EQ(stub_->plays.load(), 1);

  EXPECT_FALSE(expect_status(vt::control(*shell_, "pause")).playing);
  EXPECT_FALSE(expect_status(vt::control(*shell_, "pause")).playing);
  EXPECT_EQ(stub_->last_pause.load(), 1);
  EXPECT_EQ(stub_->pauses.load(), 2);
  EXPECT_TRUE(expect_status(vt::control(*shell_, "play")).playing);

  const std::pair<std::string, std::int64_t> seeks[] = {{"30.0007", 30000}, {"0", 0}, {"-0.0", 0}, {"90", 60000}, {"12", 12000}};
  for (const auto& [value, ms] : seeks) {
    expect_status(vt::control(*shell_, "seek", value));
    EXPECT_EQ(stub_->last_set_time.load(), ms) << value;
  }
  const int set_times = stub_->set_times.load();
  for (const char* bad : {"-1", "-0.001", "null", ""}) {
    expect_error(vt::control(*shell_, "seek", bad), "invalid_seek");
  }
  auto mistyped = vt::control(*shell_, "seek", "\"5\"");
  EXPECT_EQ(mistyped.kind, Kind::Error);
  EXPECT_NE(mistyped.error, "invalid_seek") << "a string is the reader's argument error";
  EXPECT_EQ(stub_->set_times.load(), set_times);
  stub_->length_ms = -1;
  expect_status(vt::control(*shell_, "seek", "30"));
  EXPECT_EQ(stub_->last_set_time.load(), 0) << "unknown length";

  const std::pair<std::string, int> mutes[] = {{"1", 1}, {"0", 0}, {"0.5", 1}, {"-3", 0}, {"", 0}, {"null", 0}};
  for (const auto& [value, flag] : mutes) {
    expect_status(vt::control(*shell_, "mute", value));
    EXPECT_EQ(stub_->last_mute.load(), flag) << value;
  }

  stub_->time_ms = -5;
  auto negative = expect_status(vt::control(*shell_, "status"));
  EXPECT_EQ(negative.seconds, 0.0);
  EXPECT_EQ(negative.duration, 0.0);

  // An ended player starts again from the beginning.
  stub_->state = 6;
  const int stops = stub_->stops.load();
  EXPECT_TRUE(expect_status(vt::control(*shell_, "play")).playing);
  EXPECT_EQ(stub_->stops.load(), stops + 1);

  stub_->play_result = -1;
  expect_error(vt::control(*shell_, "play"), "video_play_failed");
  stub_->play_result = 0;

  expect_error(vt::control(*shell_, "Play"), "invalid_video_action");
  expect_error(vt::control(*shell_, "rewind"), "invalid_video_action");
  expect_error(vt::control(*shell_, ""), "invalid_video_action");
}

TEST_F(VideoCommands, FailedReauthorisationEndsTheSession) {
  const auto token = serve("reauth");
  ASSERT_EQ(vt::open(*shell_, token).json, "null");
  expect_status(vt::control(*shell_, "authorized"));
  EXPECT_EQ(heads(token), 2u);

  {
    auto& slot = vt::session().slot();
    auto guard = slot.mutex.lock();
    auto frame_guard = slot.player->source->pending_frame_slot.mutex.lock();
    slot.player->source->pending_frame_slot.value = {0xFF, 0xD8, 0xFF};
  }
  ServiceReply refused;
  refused.status = 401;
  service_->route("HEAD", TestService::video_stream_path(token), refused);
  expect_error(vt::control(*shell_, "authorized"), "session_expired");
  {
    auto& slot = vt::session().slot();
    auto guard = slot.mutex.lock();
    EXPECT_FALSE(slot.player->source->active.load());
    EXPECT_TRUE(slot.player->source->pending_frame_slot.value.empty()) << "the waiting frame is discarded";
  }
  expect_error(vt::frame(*shell_), "video_access_denied");
  expect_status(vt::control(*shell_, "status"));
  expect_status(vt::control(*shell_, "pause"));
  EXPECT_EQ(stub_->last_pause.load(), 1);
  for (const char* action : {"play", "seek", "mute", "Play", "nonsense"}) {
    expect_error(vt::control(*shell_, action, "1"), "session_expired");
  }
  // A later successful authorisation renews the times but never revives the session.
  service_->route("HEAD", TestService::video_stream_path(token), ServiceReply{});
  expect_error(vt::control(*shell_, "authorized"), "session_expired");
  EXPECT_EQ(heads(token), 4u) << "the authorisation itself went through";
  expect_error(vt::control(*shell_, "seek", "1"), "session_expired");
}

// Any status from 200 to 299 renews the session, whatever the reply's length says.
TEST_F(VideoCommands, AnyTwoHundredReplyReauthorises) {
  const auto token = serve("odd-2xx");
  ASSERT_EQ(vt::open(*shell_, token).json, "null");
  auto odd = [](int status, const char* length) {
    ServiceReply r;
    r.status = status;
    r.content_length = length;
    r.body = "";
    return r;
  };
  const std::pair<const char*, ServiceReply> replies[] = {
      {"no_content", odd(204, "none")}, {"letters", odd(200, "abc")}, {"negative", odd(299, "-5")},
      {"empty", odd(206, "")},          {"lone_sign", odd(200, "+")}, {"zero", odd(200, "0")},
  };
  for (const auto& [tag, reply] : replies) {
    SCOPED_TRACE(tag);
    service_->route("HEAD", TestService::video_stream_path(token), reply);
    expect_status(vt::control(*shell_, "authorized"));
    expect_status(vt::control(*shell_, "seek", "1"));
    EXPECT_EQ(vt::frame(*shell_).kind, Kind::Bytes) << "the session goes on";
  }
}

// The re-authorisation has a time limit of its own, shorter than the stream client's.
TEST_F(VideoCommands, ReauthorisationGivesUpAtItsOwnTimeLimit) {
  EXPECT_EQ(eq::video::VideoTimings{}.reauth_timeout, std::chrono::seconds(8));
  eq::video::VideoTimings t;
  t.stream_timeout = std::chrono::seconds(30);
  t.reauth_timeout = std::chrono::seconds(20);
  ServiceReply slow;
  slow.delay_ms = 1500;
  // Within a generous limit the slow re-authorisation succeeds ...
  restart(t);
  const auto patient = serve("reauth-patient");
  ASSERT_EQ(vt::open(*shell_, patient).json, "null");
  service_->route("HEAD", TestService::video_stream_path(patient), slow);
  expect_status(vt::control(*shell_, "authorized"));
  EXPECT_EQ(heads(patient), 2u);
  // ... and within a short one of its own it fails, although the stream client's is long.
  t.reauth_timeout = std::chrono::milliseconds(300);
  restart(t);
  const auto token = serve("reauth-slow");
  ASSERT_EQ(vt::open(*shell_, token).json, "null");
  service_->route("HEAD", TestService::video_stream_path(token), slow);
  expect_error(vt::control(*shell_, "authorized"), "network_failed");
  EXPECT_EQ(heads(token), 2u) << "one request each, never retried";
  expect_error(vt::frame(*shell_), "video_access_denied");
  expect_error(vt::control(*shell_, "play"), "session_expired");
}

TEST_F(VideoCommands, PlayReauthorisesOnlyOnceItsTimeHasCome) {
  restart(vt::timings(std::chrono::seconds(15), std::chrono::milliseconds(500), std::chrono::seconds(8)));
  const auto token = serve("pace");
  ASSERT_EQ(vt::open(*shell_, token).json, "null");
  expect_status(vt::control(*shell_, "play"));
  EXPECT_EQ(heads(token), 1u) << "no re-authorisation right after the open";
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  expect_status(vt::control(*shell_, "play"));
  EXPECT_EQ(heads(token), 2u);
  expect_status(vt::control(*shell_, "play"));
  EXPECT_EQ(heads(token), 2u) << "the re-authorisation restarted the pace";

  // A refused re-authorisation through "play" ends the session like "authorized" does.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ServiceReply limited;
  limited.status = 403;
  limited.headers = {{"x-emberquaint-video-error", "session_limit"}};
  service_->route("HEAD", TestService::video_stream_path(token), limited);
  expect_error(vt::control(*shell_, "play"), "session_limit");
  expect_error(vt::frame(*shell_), "video_access_denied");
}

TEST_F(VideoCommands, StaleHeartbeatIsRevivedByAuthorisation) {
  restart(vt::timings(std::chrono::milliseconds(400), std::chrono::seconds(60), std::chrono::seconds(8)));
  ASSERT_EQ(vt::open(*shell_, serve("stale")).json, "null");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  expect_error(vt::frame(*shell_), "video_access_denied");
  expect_error(vt::control(*shell_, "seek", "1"), "session_expired");
  expect_status(vt::control(*shell_, "status"));
  expect_status(vt::control(*shell_, "authorized"));
  expect_status(vt::control(*shell_, "seek", "1"));
  EXPECT_EQ(vt::frame(*shell_).kind, Kind::Bytes);
}

TEST_F(VideoCommands, CloseAnswersAtOnceAndEmptiesTheSlot) {
  const auto before = vt::session().generation();
  auto closed = expect_status(vt::control(*shell_, "close"));
  EXPECT_FALSE(closed.playing);
  EXPECT_EQ(closed.seconds, 0.0);
  EXPECT_EQ(closed.duration, 0.0);
  EXPECT_EQ(vt::session().generation(), before + 1) << "even without a video";
  expect_error(vt::frame_past_contention(*shell_), "video_not_open");
  expect_error(vt::control(*shell_, "status"), "video_not_open");

  ASSERT_EQ(vt::open(*shell_, serve("close")).json, "null");
  const int player_releases = stub_->player_releases.load();
  expect_status(vt::control(*shell_, "close"));
  auto after = vt::frame_past_contention(*shell_);
  EXPECT_TRUE(after.error == "video_access_denied" || after.error == "video_not_open") << after.error;
  ASSERT_TRUE(vt::wait_for_empty_slot());
  EXPECT_EQ(stub_->player_releases.load(), player_releases + 1);
  EXPECT_GE(stub_->stops.load(), 1) << "stopped before release";
  expect_error(vt::control(*shell_, "play"), "video_not_open");
}

TEST_F(VideoCommands, NewerOpenWins) {
  const auto slow = serve("older", 5000000, 800);
  const auto fast = serve("newer");
  auto older = vt::start(*shell_, "native_video_open", "{\"token\":\"" + slow + "\"}");
  ASSERT_EQ(service_->wait_for_requests(1, TestService::video_stream_path(slow)), 1u);
  const auto newer_generation = vt::session().generation() + 1;
  auto newer = vt::start(*shell_, "native_video_open", "{\"token\":\"" + fast + "\"}");
  EXPECT_EQ(vt::wait(newer).json, "null");
  expect_error(vt::wait(older), "video_open_cancelled");
  EXPECT_EQ(vt::installed_generation(), newer_generation);
}

TEST_F(VideoCommands, ControlOfAnOverTakenPlayerIsCancelled) {
  ASSERT_EQ(vt::open(*shell_, serve("overtaken")).json, "null");
  const auto pending = serve("overtaking", 5000000, 800);
  auto opening = vt::start(*shell_, "native_video_open", "{\"token\":\"" + pending + "\"}");
  ASSERT_EQ(service_->wait_for_requests(1, TestService::video_stream_path(pending)), 1u);
  expect_error(vt::control(*shell_, "status"), "video_open_cancelled");
  expect_error(vt::frame(*shell_), "video_access_denied");
  EXPECT_EQ(vt::wait(opening).json, "null");
  expect_status(vt::control(*shell_, "status"));
}

// What a newer open needs when it runs inside the control task's unlocked gap.
struct GapOpen {
  static inline std::string token, runtime_folder, after_path;
  static inline std::size_t after_heads = 0;  // open only once the older video saw this many HEADs
  static inline std::atomic<int> gaps{0}, opens{0};
  static inline TestService* service = nullptr;
  static void run() {
    ++gaps;
    std::size_t seen = 0;
    for (const auto& r : service->requests(after_path)) seen += r.method == "HEAD";
    if (seen < after_heads || opens > 0) return;
    ++opens;
    EXPECT_TRUE(eq::video::open_video_task(vt::session(), token, runtime_folder, vt::session().next_generation()));
  }
};

// Wherever the control task lets go of the session lock, a newer open may install its player;
// the older page's action must then reach the player it checked, or none.
TEST_F(VideoCommands, ActionReachesTheCheckedSessionOrNone) {
  for (const bool reauth_due : {false, true}) {
    SCOPED_TRACE(reauth_due ? "re-authorisation due" : "no re-authorisation");
    restart(vt::timings(std::chrono::seconds(15), reauth_due ? std::chrono::milliseconds(0) : std::chrono::seconds(60),
                        std::chrono::seconds(8)));
    const auto older = serve(reauth_due ? "gap-older-r" : "gap-older");
    ASSERT_EQ(vt::open(*shell_, older).json, "null");
    const int older_serial = stub_->players.load();
    GapOpen::token = serve(reauth_due ? "gap-newer-r" : "gap-newer");
    GapOpen::runtime_folder = runtime_.path();
    GapOpen::service = service_;
    GapOpen::after_path = TestService::video_stream_path(older);
    // The open's HEAD, and the re-authorisation's when one is due: the newer open lands after
    // the older session was checked for the last time.
    GapOpen::after_heads = reauth_due ? 2 : 1;
    GapOpen::gaps = 0;
    GapOpen::opens = 0;
    vt::session().set_control_unlocked_hook(&GapOpen::run);
    auto reply = vt::control(*shell_, "play");
    vt::session().set_control_unlocked_hook({});

    if (reply.kind == Kind::Error) {
      EXPECT_EQ(reply.error, "video_open_cancelled");
    } else {
      expect_status(reply);
      EXPECT_EQ(stub_->last_played.load(), older_serial) << "played the player it checked";
    }
    if (GapOpen::opens > 0) {
      EXPECT_EQ(stub_->plays.load(), 0) << "the newer player got the older page's action";
    }
    if (reauth_due) {
      EXPECT_GE(GapOpen::gaps.load(), 1) << "the lock is let go during the request";
    }
    stub_->plays = 0;
    stub_->last_played = 0;
  }
}

TEST_F(VideoCommands, RefusedOpenStillKillsTheOlderVideo) {
  ASSERT_EQ(vt::open(*shell_, serve("old")).json, "null");
  const auto old_generation = vt::installed_generation();
  const auto refused = vt::token("refused");
  ServiceReply gone;
  gone.status = 404;
  service_->route("HEAD", TestService::video_stream_path(refused), gone);
  expect_error(vt::open(*shell_, refused), "link_unavailable");
  EXPECT_EQ(vt::installed_generation(), old_generation) << "still installed";
  expect_error(vt::frame(*shell_), "video_access_denied");
  expect_error(vt::control(*shell_, "play"), "video_open_cancelled");
}

TEST_F(VideoCommands, FrameNeverWaitsForAnOpenHoldingTheSession) {
  ASSERT_EQ(vt::open(*shell_, serve("holder-old")).json, "null");
  stub_->hold_new = true;
  auto opening = vt::start(*shell_, "native_video_open", "{\"token\":\"" + serve("holder") + "\"}");
  ASSERT_TRUE(vt::wait_until([&] { return stub_->in_new.load(); }));
  auto reply = vt::frame(*shell_);
  EXPECT_EQ(reply.kind, Kind::Bytes) << reply.error;
  EXPECT_TRUE(reply.bytes.empty());
  stub_->hold_new = false;
  EXPECT_EQ(vt::wait(opening).json, "null");
}

// A read waiting on the network holds nothing up. Every way of ending its session cuts it
// at once, and meanwhile the commands answer. The request limit and the liveness are ten
// minutes here, far beyond the bound, so only the cut on the session's end can let the read
// go.
TEST_F(VideoCommands, EndingASessionCutsItsStalledRead) {
  eq::video::VideoTimings t;
  t.stream_timeout = std::chrono::minutes(10);
  t.liveness = std::chrono::minutes(10);
  restart(t);
  stub_->read_on_play = true;
  struct Case {
    const char* name;
    std::function<void(const std::string& token)> end;
  };
  const Case cases[] = {
      {"close", [&](const std::string&) { expect_status(vt::control(*shell_, "close")); }},
      {"return_to_launcher",
       [&](const std::string&) { EXPECT_NE(vt::wait(vt::start(*shell_, "return_to_launcher", "{}")).kind, Kind::None); }},
      {"replacing_open", [&](const std::string&) { EXPECT_EQ(vt::open(*shell_, serve("replacing")).json, "null"); }},
      {"refused_reauthorisation",
       [&](const std::string& token) {
         ServiceReply refused;
         refused.status = 401;
         service_->route("HEAD", TestService::video_stream_path(token), refused);
         expect_error(vt::control(*shell_, "authorized"), "session_expired");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_->reset();  // lets the previous case's held body go
    const auto token = serve_stalled(c.name);
    ASSERT_EQ(vt::open(*shell_, token).json, "null");
    const int ended = stub_->inputs_ended.load();
    expect_status(vt::control(*shell_, "play"));
    ASSERT_EQ(service_->wait_held(1), 1u) << "the first range's body waits";
    ASSERT_TRUE(vt::wait_until([&] { return stub_->reading.load(); }));

    expect_status(vt::control(*shell_, "status"));
    expect_status(vt::control(*shell_, "pause"));
    EXPECT_EQ(vt::frame(*shell_).kind, Kind::Bytes);

    c.end(token);
    const bool cut = vt::wait_until([&] { return stub_->inputs_ended.load() > ended; });
    if (!cut) service_->release();  // lets the waiting read go, so that the test ends
    ASSERT_TRUE(cut) << "the read is still waiting";
    EXPECT_EQ(stub_->last_read.load(), -1);
  }
}

// A page that misses its re-authorisations for a moment loses nothing: the heartbeat grows
// old while a read waits on the network, nothing cuts that read, and "authorized" then
// answers a report and brings the source back to life, so the waiting read goes on.
TEST_F(VideoCommands, AReauthorisationHealsALapseWhileAReadWaits) {
  const auto liveness = std::chrono::seconds(2);
  // "play" re-authorises first, so the heartbeat is fresh as the read starts.
  auto t = vt::timings(liveness, std::chrono::milliseconds(0), std::chrono::seconds(8));
  t.stream_timeout = std::chrono::minutes(10);
  restart(t);
  stub_->read_on_play = true;
  const auto token = serve_stalled("lapse");
  ASSERT_EQ(vt::open(*shell_, token).json, "null");
  const int ended = stub_->inputs_ended.load();
  expect_status(vt::control(*shell_, "play"));
  ASSERT_EQ(service_->wait_held(1), 1u) << "the first range's body waits";
  ASSERT_TRUE(vt::wait_until([&] { return stub_->reading.load(); }));
  const int reads = stub_->reads.load();

  ASSERT_TRUE(vt::wait_until([&] { return vt::frame(*shell_).error == "video_access_denied"; }))
      << "the heartbeat grows old";
  // A cut at the liveness deadline would have come by now.
  const bool cut = vt::wait_until([&] { return stub_->inputs_ended.load() > ended; }, liveness);
  EXPECT_FALSE(cut) << "the read was cut when its heartbeat grew old";

  const auto heads_before = heads(token);
  expect_status(vt::control(*shell_, "authorized"));
  EXPECT_EQ(heads(token), heads_before + 1);
  EXPECT_EQ(vt::frame(*shell_).kind, Kind::Bytes) << "the source is alive again";

  ServiceReply plain;
  plain.body_size = 5000000;
  service_->video_stream(token, plain);  // later ranges come at once
  service_->release();
  ASSERT_TRUE(vt::wait_until([&] { return stub_->reads.load() > reads || stub_->inputs_ended.load() > ended; }));
  EXPECT_GT(stub_->reads.load(), reads) << "the waiting read delivered its piece";
}

// The player that an open replaces is stopped outside the session lock: while its stop
// waits for the runtime's threads, the commands answer.
TEST_F(VideoCommands, ReplacedPlayerStopsOutsideTheSessionLock) {
  ASSERT_EQ(vt::open(*shell_, serve("stopping")).json, "null");
  stub_->hold_stop = true;
  auto opening = vt::start(*shell_, "native_video_open", "{\"token\":\"" + serve("replacement") + "\"}");
  ASSERT_TRUE(vt::wait_until([&] { return stub_->in_stop.load(); }));
  auto status = vt::start(*shell_, "native_video_control", "{\"action\":\"status\"}");
  const auto answered = status->wait(std::chrono::seconds(20));
  const auto polled = vt::frame(*shell_);
  stub_->hold_stop = false;
  expect_error(answered, "video_not_open");
  expect_error(polled, "video_not_open");
  EXPECT_EQ(vt::wait(opening).json, "null");
  EXPECT_EQ(vt::installed_generation(), vt::session().generation());
}

// The poll only tries the source's locks as well: whoever holds the heartbeat or the mailbox,
// it answers empty bytes at once, and the frame waiting in the mailbox stays for the next.
TEST_F(VideoCommands, FrameNeverWaitsForTheSourcesLocks) {
  ASSERT_EQ(vt::open(*shell_, serve("source-locks")).json, "null");
  eq::video::MediaSource& source = *vt::session().slot().player->source;
  const std::vector<std::uint8_t> waiting = {0xFF, 0xD8, 0xFF, 0xD9};
  {
    auto guard = source.pending_frame_slot.mutex.lock();
    source.pending_frame_slot.value = waiting;
  }
  const std::pair<const char*, eq::BreakableMutex*> locks[] = {{"heartbeat", &source.heartbeat.mutex},
                                                               {"mailbox", &source.pending_frame_slot.mutex}};
  for (const auto& [name, lock] : locks) {
    SCOPED_TRACE(name);
    std::optional<eq::BreakableMutex::Guard> held(std::in_place, *lock);
    auto poll = std::async(std::launch::async, [&] { return vt::frame(*shell_); });
    const bool answered = poll.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    held.reset();  // lets a poll that waited finish either way
    EXPECT_TRUE(answered) << "the poll waited for the lock";
    const auto reply = poll.get();
    EXPECT_EQ(reply.kind, Kind::Bytes) << reply.error;
    EXPECT_TRUE(reply.bytes.empty());
  }
  EXPECT_EQ(vt::frame(*shell_).bytes, waiting) << "the waiting frame is still there";
}

// A fault while the mailbox lock was held leaves it broken for good: frames answer
// video_busy, and a failed re-authorisation still ends the session without touching it.
TEST_F(VideoCommands, BrokenMailboxLockAnswersBusy) {
  const auto token = serve("mailbox");
  ASSERT_EQ(vt::open(*shell_, token).json, "null");
  {
    auto& slot = vt::session().slot();
    auto guard = slot.mutex.lock();
    auto& mailbox = slot.player->source->pending_frame_slot;
    try {
      auto frame_guard = mailbox.mutex.lock();
      mailbox.value = {0xFF, 0xD8, 0xFF};
      throw std::runtime_error("fault while holding the mailbox lock");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(mailbox.mutex.broken());
  }
  expect_error(vt::frame(*shell_), "video_busy");
  expect_error(vt::frame(*shell_), "video_busy");
  expect_status(vt::control(*shell_, "status"));  // only the mailbox lock is broken

  ServiceReply refused;
  refused.status = 401;
  service_->route("HEAD", TestService::video_stream_path(token), refused);
  expect_error(vt::control(*shell_, "authorized"), "session_expired");
  expect_error(vt::frame(*shell_), "video_access_denied");
  expect_status(vt::control(*shell_, "close"));
  EXPECT_TRUE(vt::wait_for_empty_slot());
  expect_error(vt::frame_past_contention(*shell_), "video_not_open");
}

// The access manifest refuses other windows and the local pages before the command table;
// the bodies check again, so they are called directly here.
TEST_F(VideoCommands, OnlyTheMainWindowOnTheServiceMayCall) {
  ASSERT_EQ(vt::open(*shell_, serve("window")).json, "null");
  const auto generation = vt::session().generation();
  const auto token = serve("window2");

  const std::pair<std::string, std::string> callers[] = {
      {"main", shell_->shell_local_origin() + "/index.html"},
      {"main", "https://other.example/en/view/x"},
      {"popup", eq::config::service_origin() + "/en/view/x"},
  };
  for (const auto& [label, url] : callers) {
    SCOPED_TRACE(label + " " + url);
    if (!shell_->has_window(label)) shell_->add_window(label, url);
    shell_->page_load(label, eq::platform::PageLoadPhase::Finished, url);
    expect_error(vt::direct(*shell_, "native_video_open", "{\"token\":\"" + token + "\"}", label), "untrusted_window");
    expect_error(vt::direct(*shell_, "native_video_control", "{\"action\":\"close\"}", label), "untrusted_window");
    auto frame = eq::video::native_video_frame(vt::session(), *shell_, label);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().message, "untrusted_window");
  }
  EXPECT_EQ(vt::session().generation(), generation) << "a refused call changes nothing";
  EXPECT_EQ(vt::installed_generation(), generation);
  EXPECT_EQ(heads(token), 0u);

  shell_->page_load("main", eq::platform::PageLoadPhase::Finished, eq::config::service_origin() + "/en/view/x");
  shell_->set_capture_supported(false);
  expect_error(vt::open(*shell_, token), "window_protection_failed");
  shell_->set_capture_supported(true);
  EXPECT_EQ(vt::session().generation(), generation);
  expect_status(vt::control(*shell_, "status"));
}

// The plug-in path is fixed as the viewer is built and nothing writes it later: a plug-in
// folder that was missing then leaves the runtime missing, even once the folder exists.
// Runs in a process of its own, where nothing has fixed the path yet.
int open_after_plugins_appear() {
  TestService service;
  service.start();
  vt::TempDir runtime;
  vt::make_runtime_folder(runtime.path(), vt::stub_library(true), vt::Plugins::Missing);
  auto shell = vt::make_shell(runtime.path());
  std::filesystem::create_directory(runtime.path() + "/native-video/plugins");
  const auto token = vt::token("late-plugins");
  ServiceReply reply;
  reply.body_size = 1000;
  service.video_stream(token, reply);
  const auto opened = vt::open(*shell, token);
  EXPECT_EQ(opened.kind, Kind::Error) << opened.json;
  EXPECT_EQ(opened.error, "native_runtime_missing");
  EXPECT_FALSE(vt::installed_generation());
  EXPECT_EQ(eq::platform::process_get_env("VLC_PLUGIN_PATH"), std::nullopt) << "the environment was written";
  return ::testing::Test::HasFailure() ? 1 : 0;
}

TEST(VideoRuntimeStart, PluginFolderMissingAtStartStaysMissing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child is this binary started again, with this process's environment: an earlier test
  // of a binary run whole has set the plug-in path here.
  eq::test::ScopedEnv no_plugin_path("VLC_PLUGIN_PATH", std::nullopt);
  EXPECT_EXIT(std::exit(open_after_plugins_appear()), ::testing::ExitedWithCode(0), "");
}

// Breaks the process-wide session lock for good, so it stays the last test of the file (ctest
// runs every test in a process of its own).
TEST_F(VideoCommands, BrokenSessionLockAnswersBusy) {
  auto& slot = vt::session().slot();
  try {
    auto guard = slot.mutex.lock();
    throw std::runtime_error("fault while holding the session lock");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(slot.mutex.broken());
  auto frame = vt::frame(*shell_);
  EXPECT_EQ(frame.kind, Kind::Bytes) << frame.error;
  EXPECT_TRUE(frame.bytes.empty());
  expect_error(vt::control(*shell_, "status"), "video_busy");
  expect_error(vt::open(*shell_, serve("broken")), "video_busy");
  expect_status(vt::control(*shell_, "close"));
}

}  // namespace
