// The whole player with the real libVLC from the build's native-video folder, streaming
// test videos (made here by ffmpeg) from the loopback service.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "native_video/frame_output.h"
#include "native_video/native_player.h"
#include "native_video/player_slot.h"
#include "native_video/video_session_state.h"
#include "native_video/video_runtime.h"
#include "native_video/video_session.h"
#include "video_test_support.h"

namespace {

namespace vt = eq::video_test;
using eq::test::ServiceReply;
using eq::test::TestService;
using Kind = vt::Reply::Kind;

class RealRuntime : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vt::hold_runtime_modules_under_tsan();
    videos_ = new vt::TempDir();
    full_hd_ = vt::make_video(videos_->path(), "full-hd", 1920, 1080, 4);
    vga_ = vt::make_video(videos_->path(), "vga", 640, 480, 4);
    red_ = vt::make_video(videos_->path(), "red", 640, 480, 1, "red");
    few_frames_ = vt::make_video(videos_->path(), "few", 320, 240, 1, "testsrc2", 5);
    index_at_end_ = vt::make_video(videos_->path(), "index-at-end", 1920, 1080, 4, "testsrc2", 25, 0, true);
    service_ = new TestService();
    service_->start();
  }
  static void TearDownTestSuite() {
    delete service_;
    delete videos_;
  }

  void SetUp() override {
    service_->reset();
    ASSERT_TRUE(std::filesystem::exists(vt::build_root() + "/native-video/libvlc.so.5"))
        << "the build prepares the runtime folder";
    shell_ = vt::make_shell(vt::build_root());
  }

  void TearDown() override {
    eq::video::close_video(vt::session());
    EXPECT_TRUE(vt::wait_for_empty_slot());
  }

  std::string serve(const std::string& tag, const std::string& file, ServiceReply reply = {}) {
    const auto token = vt::token(tag);
    reply.body_file = file;
    service_->video_stream(token, reply);
    return token;
  }

  // Waits for the playing session as the page does: re-authorised meanwhile, so that a
  // picture slow to come is not read as the session's end.
  bool wait_for(const std::function<bool()>& done) { return vt::wait_keeping_alive(*shell_, done); }

  // Polls until a frame arrives.
  std::vector<std::uint8_t> next_frame() {
    std::vector<std::uint8_t> got;
    wait_for([&] {
      auto reply = vt::frame(*shell_);
      EXPECT_NE(reply.kind, Kind::Error) << reply.error;
      got = reply.bytes;
      return !got.empty();
    });
    return got;
  }

  static std::size_t lent_buffers() {
    auto& slot = vt::session().slot();
    auto guard = slot.mutex.lock();
    if (!slot.player) return 0;
    auto map_guard = slot.player->source->frame_buffer_map.mutex.lock();
    return slot.player->source->frame_buffer_map.value.size();
  }

  vt::Status status() {
    auto s = vt::parse_status(vt::control(*shell_, "status"));
    EXPECT_TRUE(s);
    return s.value_or(vt::Status{});
  }

  // The open player's state in the runtime itself, which tells a video that ended from one
  // that was paused, stopped or failed (the status says only "not playing").
  static std::optional<int> runtime_state() {
    auto& slot = vt::session().slot();
    auto guard = slot.mutex.lock();
    if (!slot.player) return std::nullopt;
    return slot.player->runtime.libvlc_media_player_get_state(slot.player->media_player);
  }

  // After "play", a player that plays; or, on a machine slow enough for the rest of the video
  // to pass before the question, one that played it to its end.
  bool playing_or_ended() { return status().playing || runtime_state() == eq::video::kStateEnded; }

  static vt::TempDir* videos_;
  static TestService* service_;
  static std::string full_hd_, vga_, red_, few_frames_, index_at_end_;
  std::unique_ptr<vt::ViewerShell> shell_;
};

vt::TempDir* RealRuntime::videos_ = nullptr;
TestService* RealRuntime::service_ = nullptr;
std::string RealRuntime::full_hd_, RealRuntime::vga_, RealRuntime::red_, RealRuntime::few_frames_,
    RealRuntime::index_at_end_;

TEST_F(RealRuntime, PlaysAndHandsOutScaledJpegFrames) {
  // libVLC hands the format callback the decoder's padded size: 1920 x 1090 and 640 x 482.
  const struct {
    const std::string* file;
    eq::video::FrameSize decoded;
  } cases[] = {{&full_hd_, {1920, 1090}}, {&vga_, {640, 482}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.file);
    const auto token = serve(std::filesystem::path(*c.file).stem().string(), *c.file);
    auto opened = vt::open(*shell_, token);
    ASSERT_EQ(opened.json, "null") << opened.error;
    auto played = vt::parse_status(vt::control(*shell_, "play"));
    ASSERT_TRUE(played);

    auto jpeg = vt::decode_jpeg(next_frame());
    ASSERT_TRUE(jpeg);
    const auto expected = eq::video::scaled_frame_size(c.decoded.width, c.decoded.height).value();
    EXPECT_EQ(static_cast<std::uint32_t>(jpeg->width), expected.width);
    EXPECT_EQ(static_cast<std::uint32_t>(jpeg->height), expected.height);
    EXPECT_EQ(jpeg->subsampling, 2 /* TJSAMP_420 */);
    EXPECT_LE(jpeg->width, 1280);
    EXPECT_LE(jpeg->height, 720);

    // Each lent picture comes back through the display callback: the lent buffers do not pile up.
    // Checked at the first picture, which every machine shows, and then at each picture handed
    // out, up to 20, until the video ends: how many of its pictures a loaded machine shows in
    // four seconds is not fixed.
    EXPECT_LE(lent_buffers(), 2u) << "at the first picture";
    EXPECT_TRUE(wait_for([&] { return playing_or_ended(); }));
    for (int i = 0; i < 20; ++i) {
      bool ended = false;
      ASSERT_TRUE(wait_for([&] {
        auto reply = vt::frame(*shell_);
        EXPECT_NE(reply.kind, Kind::Error) << reply.error;
        if (!reply.bytes.empty()) return true;
        ended = !status().playing;
        return ended;
      }));
      if (ended) break;
      EXPECT_LE(lent_buffers(), 2u);
    }
    const auto s = status();
    EXPECT_NEAR(s.duration, 4.0, 0.5);
    // The open's HEAD came first; the stream was read through ranged GETs from the first
    // MiB on, between the re-authorisations' HEADs.
    auto requests = service_->requests(TestService::video_stream_path(token));
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    const auto first_get = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.method == "GET"; });
    ASSERT_NE(first_get, requests.end());
    EXPECT_EQ(first_get->header("range"), "bytes=0-1048575");
    for (const auto& r : requests) EXPECT_TRUE(r.method == "HEAD" || r.header("range")) << r.method;
  }
}

// An MP4 written without moving its index to the front: the runtime reads the start, seeks
// to the index at the end through ranged reads, and comes back to play.
TEST_F(RealRuntime, PlaysAnMp4WhoseIndexIsAtTheEnd) {
  std::ifstream in(index_at_end_, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto moov = bytes.rfind("moov");
  ASSERT_NE(moov, std::string::npos);
  ASSERT_LT(bytes.find("mdat"), moov) << "the media data comes first";
  ASSERT_GT(moov, std::size_t{1} << 20) << "the index lies beyond the first range";

  const auto token = serve("index-at-end", index_at_end_);
  ASSERT_EQ(vt::open(*shell_, token).json, "null");
  ASSERT_TRUE(vt::parse_status(vt::control(*shell_, "play")));
  auto jpeg = vt::decode_jpeg(next_frame());
  ASSERT_TRUE(jpeg);
  // The decoder's padded 1920 x 1090, scaled down.
  EXPECT_EQ(static_cast<std::uint32_t>(jpeg->width), eq::video::scaled_frame_size(1920, 1090).value().width);
  EXPECT_TRUE(wait_for([&] { return playing_or_ended(); }));
  EXPECT_NEAR(status().duration, 4.0, 0.5);

  bool read_the_index = false;
  for (const auto& r : service_->requests(TestService::video_stream_path(token))) {
    const auto range = r.header("range");
    if (!range || range->rfind("bytes=", 0) != 0) continue;
    read_the_index |= std::stoull(range->substr(6)) > (std::uint64_t{1} << 20);
  }
  EXPECT_TRUE(read_the_index) << "a range past the first was asked for";
}

TEST_F(RealRuntime, PixelsKeepTheirColours) {
  ASSERT_EQ(vt::open(*shell_, serve("red", red_)).json, "null");
  vt::control(*shell_, "play");
  auto jpeg = vt::decode_jpeg(next_frame());
  ASSERT_TRUE(jpeg);
  const std::size_t centre = (static_cast<std::size_t>(jpeg->height / 2) * jpeg->width + jpeg->width / 2) * 3;
  EXPECT_GT(jpeg->rgb[centre], 200);
  EXPECT_LT(jpeg->rgb[centre + 1], 60);
  EXPECT_LT(jpeg->rgb[centre + 2], 60);
}

TEST_F(RealRuntime, UnpolledMailboxKeepsOneFrameAndASecondPollIsEmpty) {
  ASSERT_EQ(vt::open(*shell_, serve("unpolled", few_frames_)).json, "null");
  vt::control(*shell_, "play");
  // Let the one-second video play to its end without polling for frames.
  ASSERT_TRUE(wait_for([&] { return runtime_state() == eq::video::kStateEnded; }));
  auto first = vt::frame(*shell_);
  ASSERT_EQ(first.kind, Kind::Bytes) << first.error;
  EXPECT_TRUE(vt::decode_jpeg(first.bytes));
  // The video output may still show its last queued pictures after the input ended. A poll
  // has bytes only for a picture shown since the previous poll and the video has five, so
  // within five more polls one is empty: no waiting on the clock for the output to settle.
  bool emptied = false;
  for (int poll = 0; poll < 5 && !emptied; ++poll) {
    auto next = vt::frame(*shell_);
    ASSERT_EQ(next.kind, Kind::Bytes) << next.error;
    emptied = next.bytes.empty();
  }
  EXPECT_TRUE(emptied) << "a poll with no new picture since the previous one is empty";

  // "play" on an ended player starts it again from the beginning.
  vt::control(*shell_, "play");
  EXPECT_FALSE(next_frame().empty());
}

TEST_F(RealRuntime, PauseSeekMuteAndStatus) {
  ASSERT_EQ(vt::open(*shell_, serve("controls", full_hd_)).json, "null");
  auto idle = status();
  EXPECT_FALSE(idle.playing) << "opening does not start playback";
  vt::control(*shell_, "play");
  ASSERT_TRUE(wait_for([&] { return status().playing && status().seconds > 0.3; }));

  auto paused = vt::parse_status(vt::control(*shell_, "pause"));
  ASSERT_TRUE(paused);
  ASSERT_TRUE(wait_for([&] { return !status().playing; }));
  const double at = status().seconds;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_NEAR(status().seconds, at, 0.05) << "time stands still while paused";

  auto sought = vt::parse_status(vt::control(*shell_, "seek", "2.5"));
  ASSERT_TRUE(sought);
  EXPECT_TRUE(wait_for([&] { return status().seconds >= 2.0; })) << status().seconds;

  ASSERT_TRUE(vt::parse_status(vt::control(*shell_, "mute", "1")));
  ASSERT_TRUE(vt::parse_status(vt::control(*shell_, "mute")));
  vt::control(*shell_, "play");
  EXPECT_TRUE(wait_for([&] { return playing_or_ended(); }));

  // Seeking past the end lands on the length.
  ASSERT_TRUE(vt::parse_status(vt::control(*shell_, "seek", "1000")));
  EXPECT_TRUE(wait_for([&] { return !status().playing; }));
}

TEST_F(RealRuntime, RefusedReauthorisationStopsFrames) {
  const auto token = serve("reauth", full_hd_);
  ASSERT_EQ(vt::open(*shell_, token).json, "null");
  vt::control(*shell_, "play");
  ASSERT_FALSE(next_frame().empty());
  ASSERT_TRUE(vt::parse_status(vt::control(*shell_, "authorized")));
  ASSERT_FALSE(next_frame().empty());

  ServiceReply refused;
  refused.status = 403;
  refused.headers = {{"x-emberquaint-video-error", "recipient_denied"}};
  service_->route("HEAD", TestService::video_stream_path(token), refused);
  auto denied = vt::control(*shell_, "authorized");
  EXPECT_EQ(denied.error, "recipient_denied");
  for (int i = 0; i < 20; ++i) {
    auto reply = vt::frame(*shell_);
    ASSERT_EQ(reply.kind, Kind::Error);
    EXPECT_EQ(reply.error, "video_access_denied");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(vt::parse_status(vt::control(*shell_, "status")));
  EXPECT_EQ(vt::control(*shell_, "play").error, "session_expired");
}

TEST_F(RealRuntime, ClosingDuringPlaybackStopsReads) {
  // A slow stream keeps the input callbacks busy while the video plays.
  ServiceReply slow;
  slow.chunk_size = 32768;
  slow.chunk_delay_ms = 40;
  const auto token = serve("closing", full_hd_, slow);
  ASSERT_EQ(vt::open(*shell_, token).json, "null");
  vt::control(*shell_, "play");
  ASSERT_FALSE(next_frame().empty());

  auto closed = vt::parse_status(vt::control(*shell_, "close"));
  ASSERT_TRUE(closed);
  EXPECT_FALSE(closed->playing);
  ASSERT_TRUE(vt::wait_for_empty_slot());
  const auto seen = service_->requests(TestService::video_stream_path(token)).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(service_->requests(TestService::video_stream_path(token)).size(), seen);
  EXPECT_EQ(vt::frame(*shell_).error, "video_not_open");
}

TEST_F(RealRuntime, TwoQuickOpensLeaveOnlyTheNewer) {
  ServiceReply late;
  late.delay_ms = 600;
  const auto older_token = serve("older", vga_, late);
  const auto newer_token = serve("newer", vga_);
  auto older = vt::start(*shell_, "native_video_open", "{\"token\":\"" + older_token + "\"}");
  ASSERT_EQ(service_->wait_for_requests(1, TestService::video_stream_path(older_token)), 1u);
  auto newer = vt::start(*shell_, "native_video_open", "{\"token\":\"" + newer_token + "\"}");
  EXPECT_EQ(vt::wait(newer).json, "null");
  EXPECT_EQ(vt::wait(older).error, "video_open_cancelled");
  EXPECT_EQ(vt::installed_generation(), vt::session().generation());
  vt::control(*shell_, "play");
  EXPECT_FALSE(next_frame().empty());
  EXPECT_EQ(service_->requests(TestService::video_stream_path(older_token)).size(), 1u)
      << "the cancelled open never read its stream";
}

TEST_F(RealRuntime, MissingPluginsFolderIsAMissingRuntime) {
  vt::TempDir folder;
  vt::make_runtime_folder(folder.path(), vt::build_root() + "/native-video/libvlc.so.5", vt::Plugins::Missing);
  shell_->set_runtime_folder(folder.path());
  EXPECT_EQ(vt::open(*shell_, serve("noplugins", vga_)).error, "native_runtime_missing");
  EXPECT_FALSE(vt::installed_generation());
}

}  // namespace
