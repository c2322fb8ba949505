// Latency of native_video_frame on the calling (event-loop) thread while the real runtime
// plays a 1080p60 video and every displayed picture is encoded (the mailbox is emptied by
// the polls themselves). The polls come about once a millisecond, as a page's loop calls.
//
// Each poll is sorted by what the thread did during it, from its context switches:
// preempted (the scheduler gave its core to another thread: on two cores, often the
// runtime's own decoder), waited in the program (it gave up its core itself, to wait on
// something), or ran through. The goal is held to all polls; the other figures tell what
// limits it.
#include <sys/resource.h>
#include <time.h>

#include <thread>
#include <vector>

#include "bench_stats.h"
#include "native_video/video_session.h"
#include "video_test_support.h"

namespace {

constexpr double kP999GoalUs = 100;
constexpr double kMaxGoalUs = 1000;
constexpr auto kPace = std::chrono::microseconds(1000);

struct Poll {
  double wall_us, cpu_us;
  bool preempted, waited;
};

struct Switches {
  long involuntary, voluntary;
};

Switches thread_switches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return {usage.ru_nivcsw, usage.ru_nvcsw};
}

void print_group(const char* label, const std::vector<Poll>& polls, bool (*in)(const Poll&)) {
  std::vector<double> wall, off_cpu;
  for (const auto& p : polls) {
    if (!in(p)) continue;
    wall.push_back(p.wall_us);
    off_cpu.push_back(p.wall_us - p.cpu_us);
  }
  if (wall.empty()) {
    std::printf("  %-20s 0 polls\n", label);
    return;
  }
  std::printf("  %-20s %zu polls: p50 %.2f us, p99.9 %.2f us, max %.2f us (off the core at most %.2f us)\n", label,
              wall.size(), eq::bench::percentile(wall, 50), eq::bench::percentile(wall, 99.9),
              eq::bench::percentile(wall, 100), eq::bench::percentile(off_cpu, 100));
}

}  // namespace

int main(int argc, char** argv) {
  namespace vt = eq::video_test;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 15;
  vt::TempDir dir;
  const std::string video = vt::make_video(dir.path(), "bench", 1920, 1080, seconds + 4, "testsrc2");
  eq::test::TestService service;
  service.start();
  const auto token = vt::token("latency");
  eq::test::ServiceReply reply;
  reply.body_file = video;
  service.video_stream(token, reply);

  auto shell = vt::make_shell(vt::build_root());
  // Every poll asks the shell for the page address; the double would keep each request.
  shell->set_recording(false);
  if (vt::open(*shell, token).json != "null") return 1;
  vt::control(*shell, "play");

  std::vector<Poll> polls;
  polls.reserve(static_cast<std::size_t>(seconds * 1000 * 2) + 1000);
  std::size_t frames = 0, empty = 0, errors = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  auto last_auth = start;
  auto next = start;
  // The samples' own vector never grows inside the timed loop: a reallocation would stall
  // a poll that the program did not slow down.
  while (std::chrono::steady_clock::now() < end && polls.size() < polls.capacity()) {
    next += kPace;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;  // late: the next poll comes at once, not a burst to catch up
    std::this_thread::sleep_until(next);
    // The CPU clock is read inside the wall-clock window, so that the time off the core is
    // never negative; the two reads add about a microsecond to every poll.
    const Switches s0 = thread_switches();
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = eq::bench::thread_cpu_ms();
    auto got = eq::video::native_video_frame(vt::session(), *shell, "main");
    const double c1 = eq::bench::thread_cpu_ms();
    const auto t1 = std::chrono::steady_clock::now();
    const Switches s1 = thread_switches();
    polls.push_back({std::chrono::duration<double, std::micro>(t1 - t0).count(), (c1 - c0) * 1000,
                     s1.involuntary != s0.involuntary, s1.voluntary != s0.voluntary});
    if (!got) {
      ++errors;
    } else if (got.value().empty()) {
      ++empty;
    } else {
      ++frames;
    }
    if (std::chrono::steady_clock::now() - last_auth > std::chrono::seconds(5)) {
      vt::control(*shell, "authorized");  // keeps the session alive, as the page does
      last_auth = std::chrono::steady_clock::now();
    }
  }
  eq::video::close_video(vt::session());
  vt::wait_for_empty_slot();

  std::vector<double> us;
  us.reserve(polls.size());
  for (const auto& p : polls) us.push_back(p.wall_us);
  std::printf("polls: %zu about every %lld us (frames %zu, empty %zu, errors %zu) over %.0f s%s\n", polls.size(),
              static_cast<long long>(kPace.count()), frames, empty, errors, seconds,
              polls.size() == polls.capacity() ? " (sample buffer full: ended early)" : "");
  std::vector<std::size_t> slowest;
  for (std::size_t i = 0; i < polls.size(); ++i)
    if (polls[i].wall_us > 1000) slowest.push_back(i);
  std::printf("polls over 1 ms: %zu", slowest.size());
  for (std::size_t k = 0; k < slowest.size() && k < 5; ++k) {
    const Poll& p = polls[slowest[k]];
    std::printf("%s#%zu %.0f us (thread CPU %.0f us%s)", k ? ", " : " (", slowest[k], p.wall_us, p.cpu_us,
                p.preempted ? ", preempted" : "");
  }
  std::printf("%s\n", slowest.empty() ? "" : ")");
  std::printf("by what the thread did during the poll (wall time; off the core = wall minus thread CPU):\n");
  print_group("ran through", polls, [](const Poll& p) { return !p.preempted && !p.waited; });
  print_group("waited in program", polls, [](const Poll& p) { return p.waited && !p.preempted; });
  print_group("preempted", polls, [](const Poll& p) { return p.preempted; });
  print_group("not preempted", polls, [](const Poll& p) { return !p.preempted; });
  const double p999 = eq::bench::percentile(us, 99.9), max = eq::bench::percentile(us, 100);
  std::printf("latency, all polls: p50 %.2f us, p99 %.2f us, p99.9 %.2f us (goal: < %.0f us) %s, max %.2f us "
              "(goal: < %.0f us) %s\n",
              eq::bench::percentile(us, 50), eq::bench::percentile(us, 99), p999, kP999GoalUs,
              p999 < kP999GoalUs ? "met" : "NOT MET", max, kMaxGoalUs, max < kMaxGoalUs ? "met" : "NOT MET");
  return 0;
}
