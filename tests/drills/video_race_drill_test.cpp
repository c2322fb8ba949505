// A race drill of the video player: opens, controls, closes and frame polls from several
// threads at once against the real libVLC and the loopback service. Nothing may crash or
// hang, every reply must be one the commands can give, and no frame may be handed out for a
// session that the counter had already left: every open plays a video of its own flat
// colour (and one of eight widths), so a frame names the one open that played it, and that
// open's generation must be the counter's value while the frame was taken. Each open is
// held until a frame of it was recorded before another thread may replace, pause, seek or
// close it, so every round gives that check frames to examine however slow the machine is.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "native_video/video_session_state.h"
#include "native_video/video_session.h"
#include "video_test_support.h"

namespace {

namespace vt = eq::video_test;
using eq::test::TestService;
using Kind = vt::Reply::Kind;

// ThreadSanitizer slows libVLC down several times; fewer rounds of longer polling there.
// The controller closes about once in this many actions; under ThreadSanitizer a close and
// the open after it cost most, so closes come less often there.
#ifdef EQ_DRILL_TSAN
constexpr int kDefaultRounds = 3;
constexpr std::size_t kPollsPerRound = 3500;
constexpr unsigned kActionsPerClose = 200;
#else
constexpr int kDefaultRounds = 8;
constexpr std::size_t kPollsPerRound = 1500;
constexpr unsigned kActionsPerClose = 30;
#endif
constexpr int kSessionThreads = 2;
constexpr int kOpensPerSessionThread = 6;  // per round
constexpr int kPollers = 3;
// How long an open may take to its first frame before the drill calls it a fault: a bound
// on a hang only, far above what a loaded machine under the sanitizers needs.
constexpr auto kFirstFrameBound = std::chrono::minutes(3);

// EQ_DRILL_ROUNDS runs a shorter (or longer) drill, e.g. the short form in CI.
int rounds() {
  const char* env = std::getenv("EQ_DRILL_ROUNDS");
  const int n = env != nullptr ? std::atoi(env) : 0;
  return n > 0 ? n : kDefaultRounds;
}

// Opens of a whole drill: the session threads' and one per quiet check.
int opens_in_drill(int rounds) { return rounds * (kSessionThreads * kOpensPerSessionThread + 1); }

int open_width(int id) { return 160 + 32 * (id % 8); }

// Five levels per channel, 64 apart: JPEG and the colour conversions move a flat colour
// by a few levels only, so the nearest entry is never a neighbour.
constexpr int kLevels[] = {0, 64, 128, 192, 255};
// Mid-grey is left out: it is what a decoder shows for a picture it cannot decode.
constexpr int kColours = 124;
std::uint32_t open_colour(int id) {
  const int c = id < 62 ? id : id + 1;  // 62 is 0x808080
  return static_cast<std::uint32_t>(kLevels[c % 5] << 16 | kLevels[c / 5 % 5] << 8 | kLevels[c / 25 % 5]);
}

// The open whose colour a frame shows, or none when no colour is near.
std::optional<int> open_of_frame(const vt::JpegInfo& jpeg, int opens) {
  long sum[3] = {0, 0, 0};
  const std::size_t pixels = jpeg.rgb.size() / 3;
  for (std::size_t p = 0; p < pixels; ++p)
    for (int c = 0; c < 3; ++c) sum[c] += jpeg.rgb[p * 3 + c];
  int best = -1, best_error = std::numeric_limits<int>::max();
  for (int id = 0; id < opens; ++id) {
    const std::uint32_t rgb = open_colour(id);
    int error = 0;
    for (int c = 0; c < 3; ++c) {
      const int want = static_cast<int>(rgb >> (16 - 8 * c) & 0xFF);
      error = std::max(error, std::abs(static_cast<int>(sum[c] / static_cast<long>(pixels)) - want));
    }
    if (error < best_error) best = id, best_error = error;
  }
  if (best < 0 || best_error > 24) return std::nullopt;
  return best;
}

// One open. Its generation lies in (before, after]; it is known exactly when the drill
// found the open's own source installed right after it answered. Otherwise it was already
// replaced then, and its generation lies below `gone_by`.
struct OpenRecord {
  bool started = false, succeeded = false;
  std::uint64_t before = 0, after = 0;
  std::optional<std::uint64_t> generation;
  std::uint64_t gone_by = std::numeric_limits<std::uint64_t>::max();
};

// One frame handed out: the counter stood in [before, after] while it was taken.
struct FrameRecord {
  int open;
  std::uint64_t before, after;
};

class Drill {
 public:
  explicit Drill(eq::headless::HeadlessShell& shell, std::vector<std::string> tokens)
      : shell_(shell), tokens_(std::move(tokens)), opens_(tokens_.size()) {}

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
    if (action == "pause" || action == "seek") wait_for_no_hold();
    std::string value;
    if (action == "seek") value = std::to_string((rng() % 200) / 100.0);
    if (action == "mute") value = rng() % 2 ? "1" : "0";
    expect_status_or(vt::control(shell_, action, value), action,
                     {"video_not_open", "video_open_cancelled", "session_expired"});
  }

  void close(std::mt19937& rng) {
    wait_for_no_hold();
    if (rng() % 2) {
      expect_status_or(vt::control(shell_, "close"), "close", {});
    } else {
      eq::video::close_video(vt::session());  // as a page load does
      ++ops_;
      ++closes_;
    }
  }

  // Opens the next video of the drill; answers the open's id when it succeeded. A
  // cancelled open is a normal outcome when another open or a close overtook it.
  std::optional<std::size_t> open_next() {
    const std::size_t id = next_open_++;
    if (id >= tokens_.size()) {
      fault("the drill ran out of videos");
      return std::nullopt;
    }
    const auto before = vt::session().generation();
    {
      std::lock_guard l(m_);
      opens_[id].started = true;
      opens_[id].before = before;
    }
    auto r = vt::open(shell_, tokens_[id]);
    const auto after = vt::session().generation();
    ++ops_;
    ++open_calls_;
    const bool succeeded = r.kind == Kind::Json && r.json == "null";
    std::optional<std::uint64_t> generation;
    std::uint64_t gone_by = std::numeric_limits<std::uint64_t>::max();
    if (succeeded) {
      // The open's own source still installed gives its generation exactly; any other
      // state means it was replaced or closed already, below the counter read after.
      const auto installed = vt::installed_source();
      if (installed && installed->url.ends_with(tokens_[id])) {
        generation = installed->generation;
      } else {
        gone_by = vt::session().generation();
      }
    } else if (!(r.kind == Kind::Error && r.error == "video_open_cancelled")) {
      fault("open answered kind " + std::to_string(static_cast<int>(r.kind)) + " '" + r.error + r.json + "'");
    }
    std::lock_guard l(m_);
    opens_[id].after = after;
    opens_[id].succeeded = succeeded;
    opens_[id].generation = generation;
    opens_[id].gone_by = gone_by;
    if (!succeeded) return std::nullopt;
    ++opens_succeeded_;
    return id;
  }

  std::size_t frames_of(std::size_t open) const {
    std::lock_guard l(m_);
    return static_cast<std::size_t>(std::count_if(frame_records_.begin(), frame_records_.end(),
                                                  [&](const FrameRecord& f) { return f.open == static_cast<int>(open); }));
  }

  // The hold. An open that succeeded stays held until a frame of it was recorded for the
  // generation check (or an open that ran at the same time replaced it); meanwhile opens,
  // pauses, seeks and closes of the other threads wait.
  void wait_for_no_hold() {
    std::unique_lock l(m_);
    frame_seen_.wait(l, [&] { return held_.empty() || stop_.load(); });
  }

  bool installed(std::size_t open) const {
    std::optional<std::uint64_t> generation;
    {
      std::lock_guard l(m_);
      generation = opens_[open].generation;
    }
    return generation && vt::installed_generation() == generation;
  }

  // Keeps a held open playing until a frame of it was recorded: re-authorised and told to
  // play as the page does, since a pause or seek sent just before the hold began may have
  // stopped it. No frame within the bound is a fault of the player.
  void hold_until_first_frame(std::size_t open) {
    {
      std::lock_guard l(m_);
      held_.insert(open);
    }
    const auto give_up = std::chrono::steady_clock::now() + kFirstFrameBound;
    auto next_nudge = std::chrono::steady_clock::now();
    bool seen = false;
    while (!(seen = frames_of(open) > 0) && installed(open) && std::chrono::steady_clock::now() < give_up) {
      if (std::chrono::steady_clock::now() >= next_nudge) {
        for (const char* action : {"authorized", "play"})
          expect_status_or(vt::control(shell_, action), action,
                           {"video_not_open", "video_open_cancelled", "session_expired"});
        next_nudge = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!seen && installed(open)) fault("open " + std::to_string(open) + " played without a frame for its whole hold");
    std::lock_guard l(m_);
    held_.erase(open);
    if (seen) ++opens_held_to_a_frame_;
    frame_seen_.notify_all();
  }

  void session_thread(unsigned seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < kOpensPerSessionThread; ++i) {
      wait_for_no_hold();
      const auto open = open_next();
      expect_status_or(vt::control(shell_, "play"), "play", {"video_not_open", "video_open_cancelled", "session_expired"});
      if (open && installed(*open)) hold_until_first_frame(*open);
      // Frames flow while this thread and the others interfere.
      for (int controls = 4 + static_cast<int>(rng() % 8); controls > 0; --controls) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 60));
        control(rng);
      }
      if (rng() % 4 == 0) close(rng);
    }
  }

  void controller_thread(unsigned seed) {
    std::mt19937 rng(seed);
    while (!stop_.load()) {
      if (rng() % kActionsPerClose == 0) close(rng);
      else control(rng);
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 20));
    }
  }

  // Polls like a page; `quiet` means that no frame at all may come (the video was closed).
  void poll_once(bool quiet) {
    const auto before = vt::session().generation();
    auto r = vt::frame(shell_);
    const auto after = vt::session().generation();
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
    const auto open = open_of_frame(*jpeg, static_cast<int>(tokens_.size()));
    if (!open) {
      fault("a frame of no open's colour");
      return;
    }
    if (jpeg->width != open_width(*open)) {
      fault("a frame of open " + std::to_string(*open) + "'s colour has the width " + std::to_string(jpeg->width) +
            ", not " + std::to_string(open_width(*open)));
      return;
    }
    std::lock_guard l(m_);
    frame_records_.push_back({*open, before, after});
    frame_seen_.notify_all();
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
    {
      std::lock_guard l(m_);
      stop_ = true;
      frame_seen_.notify_all();
    }
    for (auto& t : background) t.join();
  }

  // After a close has returned, several pollers at once: no frame, whatever the close task
  // is doing meanwhile.
  void quiet_check() {
    // Frames are flowing when the close comes.
    const auto open = open_next();
    if (!open) {
      fault("a lone open failed");
      return;
    }
    vt::control(shell_, "play");
    ++ops_;
    const bool seen = vt::wait_keeping_alive(
        shell_,
        [&] {
          poll_once(false);
          return frames_of(*open) > 0;
        },
        kFirstFrameBound);
    if (seen) ++quiet_checks_with_frames_;
    else fault("open " + std::to_string(*open) + " played without a frame before the close");
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      poll_once(false);  // empties the mailbox so the decoder encodes again right away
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

  // Every frame comes from a successful open whose generation the counter held while the
  // frame was taken.
  // Answers how many frames it examined.
  std::size_t check_generations() {
    std::lock_guard l(m_);
    for (const auto& f : frame_records_) {
      const OpenRecord& o = opens_[static_cast<std::size_t>(f.open)];
      std::string wrong;
      if (!o.started || !o.succeeded) {
        wrong = "an open that did not succeed";
      } else if (o.generation) {
        if (*o.generation < f.before || *o.generation > f.after)
          wrong = "an open of generation " + std::to_string(*o.generation);
      } else if (f.after <= o.before || f.before >= o.gone_by) {
        wrong = "an open of a generation in (" + std::to_string(o.before) + ", " + std::to_string(o.gone_by) + ")";
      }
      if (wrong.empty()) continue;
      faults_.push_back("a frame of open " + std::to_string(f.open) + " handed out while the counter stood in [" +
                        std::to_string(f.before) + ", " + std::to_string(f.after) + "]: " + wrong);
      if (faults_.size() >= 50) break;
    }
    return frame_records_.size();
  }

  // Frames recorded for the generation check so far, and the opens they came from.
  std::size_t frames_recorded() const {
    std::lock_guard l(m_);
    return frame_records_.size();
  }
  std::size_t opens_with_frames() const {
    std::lock_guard l(m_);
    std::set<int> opens;
    for (const auto& f : frame_records_) opens.insert(f.open);
    return opens.size();
  }
  std::size_t opens_held_to_a_frame() const {
    std::lock_guard l(m_);
    return opens_held_to_a_frame_;
  }

  std::size_t polls() const { return polls_.load(); }
  std::size_t frames() const { return frames_.load(); }
  std::size_t opens() const { return opens_succeeded_.load(); }

 private:
  eq::headless::HeadlessShell& shell_;
  std::vector<std::string> tokens_;
  mutable std::mutex m_;
  std::vector<std::string> faults_;
  std::vector<OpenRecord> opens_;  // by open id, one per token
  std::vector<FrameRecord> frame_records_;
  std::condition_variable frame_seen_;  // a frame was recorded, a hold ended, or the round stops
  std::multiset<std::size_t> held_;
  std::size_t opens_held_to_a_frame_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> next_open_{0}, opens_succeeded_{0};
  std::atomic<std::size_t> ops_{0}, polls_{0}, frames_{0};

 public:
  std::atomic<std::size_t> quiet_checks_with_frames_{0};
  std::atomic<std::size_t> open_calls_{0}, controls_{0}, closes_{0}, not_open_{0}, denied_{0}, empty_{0};
};

TEST(VideoRaceDrill, ManyThreadsNeverSeeAStaleFrame) {
  const int round_count = rounds();
  const int open_count = opens_in_drill(round_count);
  ASSERT_LE(open_count, kColours) << "more opens than distinct colours";
  vt::hold_runtime_modules_under_tsan();
  vt::TempDir videos;
  TestService service;
  service.start();
  ASSERT_TRUE(std::filesystem::exists(vt::build_root() + "/native-video/libvlc.so.5"))
      << "the build prepares the runtime folder";
  // One video per open, made by a few ffmpeg runs at once.
  std::vector<std::string> files(static_cast<std::size_t>(open_count));
  {
    std::atomic<int> next{0};
    std::vector<std::thread> makers;
    for (int m = 0; m < 4; ++m)
      makers.emplace_back([&] {
        for (int id; (id = next++) < open_count;)
          files[static_cast<std::size_t>(id)] =
              vt::make_colour_video(videos.path(), "open" + std::to_string(id), open_width(id), 96, 2, open_colour(id));
      });
    for (auto& t : makers) t.join();
  }
  std::vector<std::string> tokens;
  for (int id = 0; id < open_count; ++id) {
    tokens.push_back(vt::token("drill" + std::to_string(id)));
    eq::test::ServiceReply reply;
    reply.body_file = files[static_cast<std::size_t>(id)];
    service.video_stream(tokens.back(), reply);
  }
  auto shell = vt::make_shell(vt::build_root());
  Drill drill(*shell, tokens);

  for (int round = 0; round < round_count; ++round) {
    drill.run_round(1000 + round);
    drill.quiet_check();
    std::printf("after round %d: %zu operations, %zu frames, %zu of them recorded for the generation check\n",
                round, drill.operations(), drill.frames(), drill.frames_recorded());
    std::fflush(stdout);
  }
  const std::size_t checked = drill.check_generations();

  eq::video::close_video(vt::session());
  EXPECT_TRUE(vt::wait_for_empty_slot());
  for (const auto& f : drill.faults()) ADD_FAILURE() << f;
  std::printf("drill: %zu operations: %zu opens (%zu succeeded), %zu controls, %zu closes, %zu frame polls "
              "(%zu frames, %zu empty, %zu not open, %zu denied)\n",
              drill.operations(), drill.open_calls_.load(), drill.opens(), drill.controls_.load(),
              drill.closes_.load(), drill.polls(), drill.frames(),
              drill.empty_.load(), drill.not_open_.load(), drill.denied_.load());
  if (round_count >= kDefaultRounds) {
    EXPECT_GE(drill.operations(), 10000u);
  }
  std::printf("drill: %zu of %d closes came while frames were flowing\n", drill.quiet_checks_with_frames_.load(),
              round_count);
  std::printf("drill: frames checked: %zu (from %zu opens; %zu opens held until their first frame)\n", checked,
              drill.opens_with_frames(), drill.opens_held_to_a_frame());
  std::fflush(stdout);
  // Every quiet check and every held open had a frame recorded (a missing one is a fault
  // above), so the check saw frames of several opens in every round, whatever the speed.
  EXPECT_EQ(drill.quiet_checks_with_frames_.load(), static_cast<std::size_t>(round_count));
  EXPECT_GT(drill.opens_held_to_a_frame(), static_cast<std::size_t>(round_count))
      << "hardly any open was held until its first frame: the generation check saw little";
}

}  // namespace
