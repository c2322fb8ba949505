// Sequential stream throughput through the read callback (ranged GETs of 1 MiB, then
// 4 MiB) against curl fetching the same ranges on one connection, from the same peer: the
// loopback test service, and nginx when run.sh started it (EQ_BENCH_NGINX_ORIGIN,
// EQ_BENCH_NGINX_ROOT). The goals are held against nginx, which is fast enough not to limit
// either side: the read callback against curl on the same ranges, and against the bare
// blocking client on the same ranges (what the callback layer itself costs). curl's single
// GET of the whole file is printed beside them. Each side is timed from its first request to
// its last byte, curl by its own transfer time. The CPU time per GiB of each side is printed
// too (curl's from the resource use of its finished process), since on two shared cores the
// total CPU cost decides the throughput.
//
// EQ_BENCH_STREAM_SIDE=callback|bare|curl runs that side alone against nginx, round after
// round, for profiling one side at a time.
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "config/app_config.h"
#include "native_video/media_source.h"
#include "native_video/stream_input.h"
#include "native_video/video_session_state.h"
#include "platform/http.h"
#include "video_test_support.h"

namespace {

struct Peer {
  std::string name, url;
};

// MiB/s: medians, the median of the round-by-round ratios, and the best rounds.
struct Figures {
  double ours = 0, curl_ranges = 0, curl = 0, bare = 0, ratio = 0, ratio_single = 0, ratio_bare = 0, best_ours = 0,
         best_curl_ranges = 0, ours_cpu = 0, bare_cpu = 0, curl_ranges_cpu = 0, cpu_ratio = 0;
};

// One run of a side in this process: MiB/s, and the CPU time of all the process's threads
// per GiB read (the engine's thread included), which a busy machine swings far less.
struct Run {
  double mib_s = 0, cpu_ms_per_gib = 0;
};

double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

Run run_of(std::uint64_t size, double ms, double cpu_ms) {
  const double gib = static_cast<double>(size) / (1 << 30);
  return Run{static_cast<double>(size) / (1 << 20) / (ms / 1000), cpu_ms / gib};
}

constexpr double kRatioGoal = 1.0;
constexpr double kBareRatioGoal = 0.98;

// One sequential read of the whole stream through the read callback.
std::optional<Run> read_callback_once(eq::platform::HttpEngine& engine, const std::string& url, std::uint64_t size,
                                         std::vector<unsigned char>& buf) {
  eq::platform::HttpClientOptions options;
  options.total_timeout = std::chrono::seconds(10);
  auto client = eq::platform::blocking_http_client_build(engine, options);
  eq::video::VideoSessionState session{eq::video::VideoOptions{eq::config::service_origin(), {}, &engine}};
  eq::video::MediaSource source(session, url, client.value(), session.generation(), size);
  auto t0 = std::chrono::steady_clock::now();
  const double cpu0 = process_cpu_ms();
  std::uint64_t total = 0;
  ssize_t n;
  while ((n = eq::video::media_read_cb(&source, buf.data(), buf.size())) > 0) total += static_cast<std::uint64_t>(n);
  const double ms = eq::bench::ms_since(t0);
  const double cpu_ms = process_cpu_ms() - cpu0;
  if (total != size) {
    std::fprintf(stderr, "read callback stopped at %llu\n", static_cast<unsigned long long>(total));
    return std::nullopt;
  }
  return run_of(size, ms, cpu_ms);
}

// The bare blocking client over the same ranges, in the same pieces: the cost of one request
// per range.
std::optional<Run> bare_client_once(eq::platform::HttpEngine& engine, const std::string& url, std::uint64_t size,
                                       std::vector<unsigned char>& buf) {
  auto client = eq::platform::blocking_http_client_build(engine, {}).value();
  auto t0 = std::chrono::steady_clock::now();
  const double cpu0 = process_cpu_ms();
  for (std::uint64_t pos = 0; pos < size;) {
    const auto range = eq::video::next_range(pos, size);
    auto request = eq::platform::blocking_http_request("GET", url);
    eq::platform::blocking_http_set_header(request, "Range", eq::video::range_header_value(range));
    auto response = eq::platform::blocking_http_send(client, request, std::chrono::seconds(10));
    if (!response) return std::nullopt;
    std::uint64_t got = 0;
    while (got < range.length()) {
      auto n = eq::platform::blocking_http_read(response.value(), std::span<std::uint8_t>(buf.data(), 65536));
      if (!n || n.value() == 0) return std::nullopt;
      got += n.value();
    }
    std::uint8_t end = 0;
    (void)eq::platform::blocking_http_read(response.value(), std::span<std::uint8_t>(&end, 1));
    pos = range.last + 1;
  }
  const double ms = eq::bench::ms_since(t0);
  return run_of(size, ms, process_cpu_ms() - cpu0);
}

// Runs curl with these arguments after the common ones; each transfer writes one line of
// "time_total size_download num_connects". The sum of the transfers' own times (connection
// and TLS included, as in the two above; the process start is not), the bytes and the
// connections made; none when curl failed.
struct CurlRun {
  double seconds = 0;
  unsigned long long bytes = 0;
  long connects = 0;
  double cpu_ms = 0;  // user and system time of the curl process
};

double children_cpu_ms() {
  rusage use{};
  getrusage(RUSAGE_CHILDREN, &use);
  auto ms = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) * 1e3 + static_cast<double>(tv.tv_usec) / 1e3;
  };
  return ms(use.ru_utime) + ms(use.ru_stime);
}

std::optional<CurlRun> run_curl(const std::string& transfers) {
  const std::string cmd = std::string(EQ_CURL) + " -sS --http1.1 --cacert '" + eq::test::TestService::ca_file() +
                          "' " + transfers;
  // The shell that popen starts is a child too; its share is small beside curl's.
  const double cpu0 = children_cpu_ms();
  FILE* out = popen(cmd.c_str(), "r");
  if (out == nullptr) return std::nullopt;
  CurlRun run;
  double seconds = 0;
  unsigned long long bytes = 0;
  long connects = 0;
  while (std::fscanf(out, "%lf %llu %ld", &seconds, &bytes, &connects) == 3) {
    run.seconds += seconds;
    run.bytes += bytes;
    run.connects += connects;
  }
  if (pclose(out) != 0 || run.seconds <= 0) return std::nullopt;
  run.cpu_ms = children_cpu_ms() - cpu0;
  return run;
}

const char* const kCurlLine = "-o /dev/null -w '%{time_total} %{size_download} %{num_connects}\\n' ";

// One GET of the whole file; MiB/s.
std::optional<double> curl_once(const std::string& url, std::uint64_t size) {
  auto run = run_curl(std::string(kCurlLine) + "'" + url + "'");
  if (!run || run->bytes != size) return std::nullopt;
  return static_cast<double>(size) / (1 << 20) / run->seconds;
}

// The read callback's ranges, in its order, on one connection (curl keeps it open from one
// transfer to the next).
std::optional<Run> curl_ranges_once(const std::string& url, std::uint64_t size) {
  std::string transfers;
  for (std::uint64_t pos = 0; pos < size;) {
    const auto range = eq::video::next_range(pos, size);
    if (pos > 0) transfers += " --next --http1.1 --cacert '" + eq::test::TestService::ca_file() + "' ";
    transfers += "-r " + std::to_string(range.first) + "-" + std::to_string(range.last) + " " + kCurlLine + "'" +
                 url + "'";
    pos = range.last + 1;
  }
  auto run = run_curl(transfers);
  if (!run || run->bytes != size) return std::nullopt;
  if (run->connects != 1) {
    std::fprintf(stderr, "curl made %ld connections for the ranges, not one\n", run->connects);
    return std::nullopt;
  }
  return run_of(size, run->seconds * 1000, run->cpu_ms);
}

// Medians and bests over the rounds: the four take turns, the order moving on by one each
// round, after a warm-up round of each that is not counted (the peer and its file cache
// have then served each of them once).
std::optional<Figures> measure(const std::string& url, std::uint64_t size, int rounds) {
  constexpr int kSides = 4;
  std::vector<double> ours, curl_ranges, curl, bare, ratios, ratios_single, ratios_bare, ours_cpu, bare_cpu,
      curl_ranges_cpu, cpu_ratios;
  std::vector<unsigned char> buf(128 * 1024);
  auto engine = eq::platform::HttpEngine::start().value();
  for (int r = -1; r < rounds; ++r) {
    std::optional<double> got[kSides];
    std::optional<Run> run_ours, run_bare, run_curl_ranges;
    for (int k = 0; k < kSides; ++k) {
      switch ((r + 1 + k) % kSides) {
        case 0: run_ours = read_callback_once(*engine, url, size, buf); break;
        case 1: run_curl_ranges = curl_ranges_once(url, size); break;
        case 2: got[2] = curl_once(url, size); break;
        default: run_bare = bare_client_once(*engine, url, size, buf); break;
      }
    }
    if (run_ours) got[0] = run_ours->mib_s;
    if (run_bare) got[3] = run_bare->mib_s;
    if (run_curl_ranges) got[1] = run_curl_ranges->mib_s;
    for (const auto& g : got)
      if (!g) return std::nullopt;
    if (r < 0) continue;
    ours.push_back(*got[0]);
    curl_ranges.push_back(*got[1]);
    curl.push_back(*got[2]);
    bare.push_back(*got[3]);
    ratios.push_back(*got[0] / *got[1]);
    ratios_single.push_back(*got[0] / *got[2]);
    ratios_bare.push_back(*got[0] / *got[3]);
    ours_cpu.push_back(run_ours->cpu_ms_per_gib);
    bare_cpu.push_back(run_bare->cpu_ms_per_gib);
    curl_ranges_cpu.push_back(run_curl_ranges->cpu_ms_per_gib);
    cpu_ratios.push_back(run_ours->cpu_ms_per_gib / run_curl_ranges->cpu_ms_per_gib);
  }
  using eq::bench::percentile;
  return Figures{percentile(ours, 50),   percentile(curl_ranges, 50),   percentile(curl, 50),
                 percentile(bare, 50),   percentile(ratios, 50),        percentile(ratios_single, 50),
                 percentile(ratios_bare, 50), percentile(ours, 100),    percentile(curl_ranges, 100),
                 percentile(ours_cpu, 50), percentile(bare_cpu, 50),       percentile(curl_ranges_cpu, 50),
                 percentile(cpu_ratios, 50)};
}

// One side alone, round after round, for a profiler to look at: MiB/s and CPU ms/GiB of each.
bool profile_side(const std::string& side, const std::string& url, std::uint64_t size, int rounds) {
  std::vector<unsigned char> buf(128 * 1024);
  auto engine = eq::platform::HttpEngine::start().value();
  for (int r = 0; r < rounds; ++r) {
    std::optional<Run> run;
    if (side == "callback") {
      run = read_callback_once(*engine, url, size, buf);
    } else if (side == "bare") {
      run = bare_client_once(*engine, url, size, buf);
    } else if (side == "curl") {
      run = curl_ranges_once(url, size);
    } else {
      std::fprintf(stderr, "unknown side %s (callback, bare or curl)\n", side.c_str());
      return false;
    }
    if (!run) return false;
    std::printf("%s alone: %.1f MiB/s, %.0f CPU ms/GiB\n", side.c_str(), run->mib_s, run->cpu_ms_per_gib);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 128) << 20;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  eq::video_test::TempDir dir;
  const std::string file = dir.path() + "/stream.bin";
  {
    std::ofstream out(file, std::ios::binary);
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t written = 0; written < size; written += block.size() * 8) {
      for (auto& v : block) v = rng();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  eq::test::TestService service;
  service.start();
  const auto token = eq::video_test::token("bench");
  eq::test::ServiceReply reply;
  reply.body_file = file;
  service.video_stream(token, reply);
  const std::string path = eq::test::TestService::video_stream_path(token);

  std::vector<Peer> peers{{"test service (Python)", service.origin() + path}};
  // A real web server as a second peer: run.sh starts nginx and names its origin and root.
  const char* nginx_origin = std::getenv("EQ_BENCH_NGINX_ORIGIN");
  const char* nginx_root = std::getenv("EQ_BENCH_NGINX_ROOT");
  if (nginx_origin != nullptr && nginx_root != nullptr) {
    const std::filesystem::path served = std::filesystem::path(nginx_root) / path.substr(1);
    std::filesystem::create_directories(served.parent_path());
    std::error_code ec;
    std::filesystem::create_hard_link(file, served, ec);
    if (ec) std::filesystem::copy_file(file, served, std::filesystem::copy_options::overwrite_existing);
    peers.push_back({"nginx", std::string(nginx_origin) + path});
  }
  if (const char* side = std::getenv("EQ_BENCH_STREAM_SIDE"); side != nullptr && peers.size() > 1)
    return profile_side(side, peers.back().url, size, rounds) ? 0 : 1;

  std::printf("stream of %llu MiB, %d rounds in turns after a warm-up round (median, best)\n",
              static_cast<unsigned long long>(size >> 20), rounds);
  for (const auto& peer : peers) {
    const auto figures = measure(peer.url, size, rounds);
    if (!figures) {
      std::fprintf(stderr, "%s: a read failed\n", peer.name.c_str());
      return 1;
    }
    // The goal is held against nginx; the Python service is slower than both sides, so its
    // ratio says little about the program.
    const bool held = peer.name == "nginx";
    std::printf("peer: %s\n", peer.name.c_str());
    std::printf("  read callback:      %.1f MiB/s, best %.1f\n", figures->ours, figures->best_ours);
    std::printf("  curl, same ranges:  %.1f MiB/s, best %.1f (one connection, curl's own transfer time)\n",
                figures->curl_ranges, figures->best_curl_ranges);
    std::printf("  curl, one GET:      %.1f MiB/s (the whole file; for information)\n", figures->curl);
    std::printf("  bare client:        %.1f MiB/s (the same ranges, no callback)\n", figures->bare);
    std::printf("  CPU time per GiB (median): read callback %.0f ms, bare client %.0f ms (all threads), "
                "curl same ranges %.0f ms (its process) (for information)\n",
                figures->ours_cpu, figures->bare_cpu, figures->curl_ranges_cpu);
    std::printf("  CPU per GiB read callback / curl same ranges: %.3f (median of rounds; lower is cheaper; "
                "for information)\n",
                figures->cpu_ratio);
    std::printf("  ratio read callback / curl one GET: %.3f (for information)\n", figures->ratio_single);
    std::printf("  ratio read callback / curl same ranges: %.3f (median of rounds), %.3f (best rounds)", figures->ratio,
                figures->best_ours / figures->best_curl_ranges);
    if (held) {
      std::printf(" (goal: >= %.2f against nginx) %s\n", kRatioGoal, figures->ratio >= kRatioGoal ? "met" : "NOT MET");
    } else {
      std::printf(" (for information: the goal is held against nginx)\n");
    }
    std::printf("  ratio read callback / bare client same ranges: %.3f (median of rounds)", figures->ratio_bare);
    if (held) {
      std::printf(" (goal: >= %.2f against nginx) %s\n", kBareRatioGoal,
                  figures->ratio_bare >= kBareRatioGoal ? "met" : "NOT MET");
    } else {
      std::printf(" (for information: the goal is held against nginx)\n");
    }
  }
  return 0;
}
