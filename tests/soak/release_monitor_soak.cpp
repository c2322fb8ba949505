// Soak of the release monitor: many monitors against a service that never decides. After
// the settling time, resident memory and the thread count must stay flat.
//
//   eq_release_monitor_soak [--monitors N] [--seconds S] [--settle S] [--retry-ms MS]
//                           [--max-growth-mib M] [--max-added-threads T]
//
// The monitors share the process's HTTP engine: with them running, the process holds at
// most T threads more than the run time's pools alone (the engine's one thread, and curl's
// short-lived name resolution threads).
//
// The program's own pace is 5 s between attempts; a shorter retry makes the short form
// (the one the test suite runs) do as much work in less time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/app_context.h"
#include "config/embedded_assets.h"
#include "lib/command_table.h"
#include "lib/release_monitor.h"
#include "lib/startup.h"
#include "lib/viewer.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "platform/url.h"
#include "shell_headless/headless_shell.h"
#include "test_service_client.h"

namespace {

using namespace std::chrono_literals;

struct Sample {
  double t_s;
  long rss_kib;
  int threads;
};

Sample sample(std::chrono::steady_clock::time_point start) {
  Sample s{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0, 0};
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") status >> s.rss_kib;
    if (key == "Threads:") status >> s.threads;
  }
  return s;
}

std::string token_for(int i) {
  char buf[49];
  std::snprintf(buf, sizeof buf, "%048x", 0xabc000 + i);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  int monitors = 100, seconds = 600, settle = 60, retry_ms = 5000, max_growth_mib = 8, max_added_threads = 6;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    int v = std::atoi(argv[i + 1]);
    if (a == "--monitors") monitors = v;
    else if (a == "--seconds") seconds = v;
    else if (a == "--settle") settle = v;
    else if (a == "--retry-ms") retry_ms = v;
    else if (a == "--max-growth-mib") max_growth_mib = v;
    else if (a == "--max-added-threads") max_added_threads = v;
  }

  // The service names its origin to the code under test (EQ_SERVICE_ORIGIN).
  eq::test::TestService service;
  service.start();
  eq::test::ServiceReply pending;
  pending.status = 200;
  pending.headers = {{"Content-Type", "application/json"}};
  pending.body = R"({"ok":true,"release":{"state":"pending","downloadReady":false}})";
  for (int i = 0; i < monitors; ++i) service.release_status(token_for(i), {pending});

  eq::ViewerOptions viewer_options;
  viewer_options.release_monitor = {std::chrono::milliseconds(retry_ms), 12s};
  eq::Viewer viewer(viewer_options);
  eq::platform::ShellBuilder builder;
  eq::install_viewer_hooks(viewer, builder);
  auto owned_shell = std::make_unique<eq::headless::HeadlessShell>(
      std::move(builder), eq::config::build_app_context(eq::config::embedded_asset_set()));
  eq::headless::HeadlessShell& shell = *owned_shell;
  viewer.adopt_shell(std::move(owned_shell));  // destroyed by the viewer, after its monitors
  const std::string page = service.origin() + "/en/view/soak";
  // The threads of the process at rest: the viewer's workers are up (they start with it), no
  // monitor yet.
  const int resting_threads = sample(std::chrono::steady_clock::now()).threads;
  for (int i = 0; i < monitors; ++i) {
    auto args = eq::platform::JsonNode::object();
    args.add("token", eq::platform::JsonNode::string(token_for(i)));
    args.add("email", eq::platform::JsonNode::string("soak" + std::to_string(i) + "@example.com"));
    args.add("name", eq::platform::JsonNode::string("Soak"));
    args.add("locale", eq::platform::JsonNode::string("en"));
    args.add("theme", eq::platform::JsonNode::string("dark"));
    args.add("viewerProof", eq::platform::JsonNode::string("soakProofAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA.BBBBBBBBBBBB"));
    auto reply = shell.call_command("monitor_release", eq::platform::json_write(args), "main", page)->wait(10s);
    if (reply.kind != eq::headless::CommandReplyRecord::Kind::Json) {
      std::fprintf(stderr, "monitor %d did not start: %s\n", i, reply.error.c_str());
      return 1;
    }
  }

  auto start = std::chrono::steady_clock::now();
  std::vector<Sample> samples;
  const auto step = std::chrono::seconds(std::max(1, seconds / 60));
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
    shell.run_until([] { return false; }, step);
    samples.push_back(sample(start));
  }
  std::size_t requests = service.requests("/api/").size();

  std::vector<Sample> after;
  for (const auto& s : samples)
    if (s.t_s >= settle) after.push_back(s);
  if (after.size() < 4) {
    std::fprintf(stderr, "too few samples after settling\n");
    return 1;
  }
  auto [rmin, rmax] = std::minmax_element(after.begin(), after.end(),
                                          [](const Sample& a, const Sample& b) { return a.rss_kib < b.rss_kib; });
  auto [tmin, tmax] = std::minmax_element(after.begin(), after.end(),
                                          [](const Sample& a, const Sample& b) { return a.threads < b.threads; });
  std::printf("soak: %d monitors, %d s, %zu status requests\n", monitors, seconds, requests);
  std::printf("soak: after %d s: resident %ld..%ld KiB, threads %d..%d\n", settle, rmin->rss_kib, rmax->rss_kib,
              tmin->threads, tmax->threads);
  // Flat: resident memory within the bound and the thread count within a few transient
  // helper threads (name resolution) of where it stood after settling.
  bool ok = (rmax->rss_kib - after.front().rss_kib) <= max_growth_mib * 1024L && (tmax->threads - after.front().threads) <= 4 &&
            requests >= static_cast<std::size_t>(monitors) * 2;
  std::printf("soak: %s\n", ok ? "flat" : "GROWING");
  std::printf("soak: threads at rest %d, with %d monitors at most %d (bound: %d more)\n", resting_threads, monitors,
              tmax->threads, max_added_threads);
  if (tmax->threads - resting_threads > max_added_threads) {
    std::printf("soak: the monitors hold %d threads of their own\n", tmax->threads - resting_threads);
    ok = false;
  }
  std::fflush(stdout);
  // Monitors are still running on the run time's threads: end without static destructors.
  std::_Exit(ok ? 0 : 1);
}
