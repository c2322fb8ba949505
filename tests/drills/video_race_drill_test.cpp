// A race drill of the video player: opens, controls, closes and frame polls from several
// threads at once against the real libVLC and the loopback service. Nothing may crash or
// hang, every reply must be one the commands can give, and no frame may be handed out for a
// generation that the counter had already left: each test video has its own width, so a
// frame names the video, and the generation of the frame must fit the open that played it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "native_video/video_generation.h"
#include "native_video/video_session.h"
#include "video_test_support.h"

namespace {

namespace vt = eq::video_test;
using eq::test::TestService;
using Kind = vt::Reply::Kind;
using eq::video::video_generation_current;

constexpr int kVideos = 8;
// ThreadSanitizer slows libVLC down several times; fewer rounds of longer polling there.
#ifdef EQ_DRILL_TSAN
constexpr int kRounds = 3;
constexpr std::size_t kPollsPerRound = 3500;
#else
constexpr int kRounds = 8;
constexpr std::size_t kPollsPerRound = 1500;
#endif
constexpr int kSessionThreads = 2;
constexpr int kOpensPerSessionThread = 6;  // per round
constexpr int kPollers = 3;

int video_width(int v) { return 160 + 32 * v; }

// One successful open: its generation lies in (before, after].
struct OpenRecord {
  int video;
  std::uint64_t before, after;
};

// One frame handed out: the counter stood in [before, after] while it was taken.
struct FrameRecord {
  int video;
  std::uint64_t before, after;
};

class Drill {
 public:
  explicit Drill(eq::headless::HeadlessShell& shell, std::vector<std::string> tokens)
      : shell_(shell), tokens_(std::move(tokens)) {}

  void fault(const std::string& what) {
    std::lock_guard l(m_);
    if (faults_.size() < 50) faults_.push_back(what);
  }
  std::vector<std::string> faults() const {
    std::lock_guard l(m_);
    return faults_;
  }
  std::size_t operations() const { return ops_.load(); }

  void expect_status_or(const vt::Reply& r, const std::string& action, const std::set<std::string>& errors) {
    ++ops_;
    ++(action == "close" ? closes_ : controls_);
    if (r.kind == Kind::Json && vt::parse_status(r)) return;
    if (r.kind == Kind::Error && errors.count(r.error)) return;
    fault(action + " answered kind " + std::to_string(static_cast<int>(r.kind)) + " '" + r.error + r.json + "'");
  }

  void control(std::mt19937& rng) {
    static const char* actions[] = {"play", "status", "pause", "seek", "mute", "authorized", "play", "status"};
    const std::string action = actions[rng() % std::size(actions)];
    std::string value;
    if (action == "seek") value = std::to_string((rng() % 200) / 100.0);
    if (action == "mute") value = rng() % 2 ? "1" : "0";
    expect_status_or(vt::control(shell_, action, value), action,
                     {"video_not_open", "video_open_cancelled", "session_expired"});
  }

  void close(std::mt19937& rng) {
    if (rng() % 2) {
      expect_status_or(vt::control(shell_, "close"), "close", {});
    } else {
      eq::video::close_video();  // as a page load does
      ++ops_;
      ++closes_;
    }
  }

  void session_thread(unsigned seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < kOpensPerSessionThread; ++i) {
      const int v = static_cast<int>(rng() % kVideos);
      const auto before = video_generation_current();
      auto r = vt::open(shell_, tokens_[v]);
      const auto after = video_generation_current();
      ++ops_;
      ++open_calls_;
      if (r.kind == Kind::Json && r.json == "null") {
        std::lock_guard l(m_);
        opens_.push_back({v, before, after});
      } else if (!(r.kind == Kind::Error && r.error == "video_open_cancelled")) {
        fault("open answered kind " + std::to_string(static_cast<int>(r.kind)) + " '" + r.error + r.json + "'");
      }
      // Let the video play for a while so that frames flow while the others interfere.
      expect_status_or(vt::control(shell_, "play"), "play", {"video_not_open", "video_open_cancelled", "session_expired"});
      // On a loaded machine the first frame can take longer than the whole control sequence
      // below; wait for it (or for another open or close to take over), so that every round
      // hands out frames for the generation check to see.
      const bool opened = r.kind == Kind::Json && r.json == "null";
      const auto frames_before = frames_.load();
      if (opened)
        vt::wait_until([&] { return frames_.load() > frames_before || video_generation_current() != after; },
                       std::chrono::seconds(60));
      const int controls = 4 + static_cast<int>(rng() % 8);
      for (int k = 0; k < controls; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 60));
        control(rng);
      }
      if (rng() % 4 == 0) close(rng);
    }
  }

  void controller_thread(unsigned seed) {
    std::mt19937 rng(seed);
    while (!stop_.load()) {
      if (rng() % 30 == 0) close(rng);
      else control(rng);
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 20));
    }
  }

  // Polls like a page; `quiet` means that no frame at all may come (the video was closed).
  void poll_once(bool quiet) {
    const auto before = video_generation_current();
    auto r = vt::frame(shell_);
    const auto after = video_generation_current();
    ++ops_;
    ++polls_;
    if (r.kind == Kind::Error) {
      ++(r.error == "video_not_open" ? not_open_ : denied_);
      if (r.error != "video_not_open" && r.error != "video_access_denied") fault("frame answered '" + r.error + "'");
      return;
    }
    if (r.kind != Kind::Bytes) {
      fault("frame answered kind " + std::to_string(static_cast<int>(r.kind)));
      return;
    }
    if (r.bytes.empty()) {
      ++empty_;
      return;
    }
    ++frames_;
    if (quiet) {
      fault("a frame was handed out after the close (counter " + std::to_string(before) + ")");
      return;
    }
    auto jpeg = vt::decode_jpeg(r.bytes);
    if (!jpeg) {
      fault("a frame that is no JPEG image");
      return;
    }
    int video = -1;
    for (int v = 0; v < kVideos; ++v)
      if (jpeg->width == video_width(v)) video = v;
    if (video < 0) {
      fault("a frame of unknown width " + std::to_string(jpeg->width));
      return;
    }
    std::lock_guard l(m_);
    frame_records_.push_back({video, before, after});
  }

  void poller_thread() {
    while (!stop_.load()) {
      poll_once(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void run_round(unsigned seed) {
    stop_ = false;
    const std::size_t polls_at_start = polls_.load();
    std::vector<std::thread> background;
    for (int p = 0; p < kPollers; ++p) background.emplace_back([this] { poller_thread(); });
    background.emplace_back([this, seed] { controller_thread(seed * 31 + 7); });
    std::vector<std::thread> sessions;
    for (int s = 0; s < kSessionThreads; ++s) sessions.emplace_back([this, seed, s] { session_thread(seed * 17 + s); });
    for (auto& t : sessions) t.join();
    // Frame polls make up the bulk of the operations: each round takes at least its share.
    while (polls_.load() - polls_at_start < kPollsPerRound) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop_ = true;
    for (auto& t : background) t.join();
  }

  // After a close has returned, several pollers at once: no frame, whatever the close task
  // is doing meanwhile.
  void quiet_check(int video) {
    // Frames are flowing when the close comes.
    if (vt::open(shell_, tokens_[video]).json != "null") fault("a lone open failed");
    vt::control(shell_, "play");
    ops_ += 2;
    // Under ThreadSanitizer the runtime may drop every picture as late; the close is still
    // checked then, only without frames in flight.
    if (vt::wait_until([&] { return !vt::frame(shell_).bytes.empty(); })) {
      ++frames_;
      ++quiet_checks_with_frames_;
    }
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      vt::frame(shell_);  // empties the mailbox so the decoder encodes again right away
    }
    vt::control(shell_, "close");
    ++ops_;
    std::vector<std::thread> pollers;
    for (int p = 0; p < kPollers; ++p)
      pollers.emplace_back([this] {
        for (int i = 0; i < 150; ++i) {
          poll_once(true);
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      });
    for (auto& t : pollers) t.join();
    if (!vt::wait_for_empty_slot()) fault("the close task did not empty the slot");
    auto r = vt::frame(shell_);
    if (r.error != "video_not_open") fault("frame after the slot emptied answered '" + r.error + "'");
  }

  // Every frame's generation must be the generation of a successful open of its video.
  void check_generations() {
    std::lock_guard l(m_);
    for (const auto& f : frame_records_) {
      bool fits = false;
      for (const auto& o : opens_)
        if (o.video == f.video && o.before + 1 <= f.after && o.after >= f.before) fits = true;
      if (!fits) {
        faults_.push_back("a frame of video " + std::to_string(f.video) + " handed out while the counter stood in [" +
                          std::to_string(f.before) + ", " + std::to_string(f.after) +
                          "]: no open of that video had such a generation");
        if (faults_.size() >= 50) return;
      }
    }
  }

  std::size_t polls() const { return polls_.load(); }
  std::size_t frames() const { return frames_.load(); }
  std::size_t opens() const {
    std::lock_guard l(m_);
    return opens_.size();
  }

 private:
  eq::headless::HeadlessShell& shell_;
  std::vector<std::string> tokens_;
  mutable std::mutex m_;
  std::vector<std::string> faults_;
  std::vector<OpenRecord> opens_;
  std::vector<FrameRecord> frame_records_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> ops_{0}, polls_{0}, frames_{0};

 public:
  std::atomic<std::size_t> quiet_checks_with_frames_{0};
  std::atomic<std::size_t> open_calls_{0}, controls_{0}, closes_{0}, not_open_{0}, denied_{0}, empty_{0};
};

TEST(VideoRaceDrill, ManyThreadsNeverSeeAStaleFrame) {
  vt::TempDir videos;
  TestService service;
  service.start();
  ASSERT_TRUE(std::filesystem::exists(vt::build_root() + "/native-video/libvlc.so.5"))
      << "the build prepares the runtime folder";
  std::vector<std::string> tokens;
  for (int v = 0; v < kVideos; ++v) {
    const auto file = vt::make_video(videos.path(), "w" + std::to_string(v), video_width(v), 96, 2);
    tokens.push_back(vt::token("drill" + std::to_string(v)));
    eq::test::ServiceReply reply;
    reply.body_file = file;
    service.video_stream(tokens.back(), reply);
  }
  auto shell = vt::make_shell(vt::build_root());
  Drill drill(*shell, tokens);

  for (int round = 0; round < kRounds; ++round) {
    drill.run_round(1000 + round);
    drill.quiet_check(round % kVideos);
    std::printf("round %d: %zu operations, %zu frames\n", round, drill.operations(), drill.frames());
    std::fflush(stdout);
  }
  drill.check_generations();

  eq::video::close_video();
  EXPECT_TRUE(vt::wait_for_empty_slot());
  for (const auto& f : drill.faults()) ADD_FAILURE() << f;
  std::printf("drill: %zu operations: %zu opens (%zu succeeded), %zu controls, %zu closes, %zu frame polls "
              "(%zu frames, %zu empty, %zu not open, %zu denied)\n",
              drill.operations(), drill.open_calls_.load(), drill.opens(), drill.controls_.load(),
              drill.closes_.load(), drill.polls(), drill.frames(),
              drill.empty_.load(), drill.not_open_.load(), drill.denied_.load());
  EXPECT_GE(drill.operations(), 10000u);
  std::printf("drill: %zu of %d closes came while frames were flowing\n", drill.quiet_checks_with_frames_.load(),
              kRounds);
#ifndef EQ_DRILL_TSAN
  EXPECT_GT(drill.quiet_checks_with_frames_.load(), 0u) << "no close ever came while frames flowed";
  EXPECT_GT(drill.frames(), kRounds) << "hardly any frame was handed out: the generation check saw nothing";
#endif
}

}  // namespace
