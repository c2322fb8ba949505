// Latency of native_video_frame on the calling (event-loop) thread while the real runtime
// plays a 1080p60 video and every displayed picture is encoded (the mailbox is emptied by
// the polls themselves).
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "native_video/video_session.h"
#include "video_test_support.h"

constexpr double kP999AimUs = 1000;

int main(int argc, char** argv) {
  namespace vt = eq::video_test;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 8;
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

  std::vector<double> us;
  us.reserve(4'000'000);
  std::size_t frames = 0, empty = 0, errors = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  auto last_auth = std::chrono::steady_clock::now();
  // The samples' own vector never grows inside the timed loop: a reallocation would stall
  // a poll that the program did not slow down.
  while (std::chrono::steady_clock::now() < end && us.size() < us.capacity()) {
    const auto t0 = std::chrono::steady_clock::now();
    auto got = eq::video::native_video_frame(vt::session(), *shell, "main");
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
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
  std::vector<std::pair<double, std::size_t>> slowest;
  for (std::size_t i = 0; i < us.size(); ++i)
    if (us[i] > 1000) slowest.emplace_back(us[i], i);
  std::printf("polls over 1 ms: %zu", slowest.size());
  for (std::size_t i = 0; i < slowest.size() && i < 5; ++i)
    std::printf("%s#%zu %.0f us", i ? ", " : " (", slowest[i].second, slowest[i].first);
  std::printf("%s\n", slowest.empty() ? "" : ")");
  eq::video::close_video(vt::session());
  vt::wait_for_empty_slot();
  std::printf("polls: %zu (frames %zu, empty %zu, errors %zu) over %.0f s%s\n", us.size(), frames, empty, errors,
              seconds, us.size() == us.capacity() ? " (sample buffer full: ended early)" : "");
  const double p999 = eq::bench::percentile(us, 99.9);
  std::printf("latency: p50 %.2f us, p99 %.2f us, p99.9 %.2f us, max %.2f us (aim: p99.9 < %.0f us) %s\n",
              eq::bench::percentile(us, 50), eq::bench::percentile(us, 99), p999, eq::bench::percentile(us, 100),
              kP999AimUs, p999 < kP999AimUs ? "met" : "NOT MET");
  return 0;
}
