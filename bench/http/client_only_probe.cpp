// The asynchronous HTTP client alone (no file), draining one body from the running peer
// (the service origin of the build, or EQ_SERVICE_ORIGIN): separates the client's own
// throughput from the download's file work.
//   eq_http_probe TOKEN   (the peer must serve POST /api/viewer-download/TOKEN)
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "platform/http.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s TOKEN\n", argv[0]);
    return 2;
  }
  std::string url = eq::config::service_origin() + "/api/viewer-download/" + argv[1];
  eq::platform::Runtime runtime;
  auto engine = eq::platform::HttpEngine::start().value();
  auto client = eq::platform::http_client_build(*engine, {std::chrono::seconds(90), {}}).value();
  auto start = std::chrono::steady_clock::now();
  std::size_t total = 0, chunks = 0;
  auto body = [&]() -> eq::platform::Task<int> {
    auto req = eq::platform::http_post(client, url);
    auto r = co_await eq::platform::http_send(client, std::move(req));
    if (!r) co_return 1;
    std::vector<std::uint8_t> buf;
    for (;;) {
      auto c = co_await eq::platform::http_body_read_chunk(r.value(), buf);
      if (!c) co_return 1;
      if (!c.value()) break;
      total += buf.size();
      ++chunks;
    }
    co_return 0;
  };
  int failed = eq::platform::task_block_on(runtime, body());
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("seconds=%.3f MB/s=%.0f chunks=%zu avg=%zu\n", s, total / s / 1e6, chunks, total / (chunks ? chunks : 1));
  return failed;
}
