// The transfer engine under both HTTP client forms: one worker thread per client drives a
// libcurl multi handle; each request is a Transfer whose head and body the caller takes
// from a bounded buffer, waiting either on a condition variable (blocking form) or on a
// one-slot asio channel (asynchronous form). A full buffer pauses the transfer, so memory
// stays flat however long the body is.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <asio/experimental/concurrent_channel.hpp>

#include "platform/http.h"
#include "platform/result.h"
#include "platform_linux/http_proxy.h"

namespace eq::platform {

// The embedded root certificates (PEM), made at build time.
std::string_view http_ca_bundle();

struct HttpEngineConfig {
  std::string ca_bundle_pem;  // the only trust anchors
  HttpProxyConfig proxies;
  int max_redirects = 0;      // 0: redirects are answered, not followed
  std::string user_agent;     // empty: none
};

using HttpClock = std::chrono::steady_clock;
// Rung by the engine whenever a transfer changes; at most one ring waits.
using Doorbell = asio::experimental::concurrent_channel<void(asio::error_code, int)>;

class HttpEngine;

// One request from submission to the end of its body. The engine thread fills it; one
// consumer drains it.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  static constexpr std::size_t kPauseAt = 1 << 20;           // buffered bytes that pause the transfer
  static constexpr std::size_t kCoalesceBelow = 256 << 10;   // a queued chunk grows up to this

  Transfer(HttpRequest request, std::optional<HttpClock::time_point> deadline, int max_redirects,
           std::shared_ptr<Doorbell> bell);
  ~Transfer();

  enum class State { Pending, Ready, Failed };

  // Consumer side; none of these blocks.
  State poll_head(std::string* error);
  // Ready with a chunk, Ready with an empty optional at the end of the body, Failed, or
  // Pending while more is to come.
  State take_chunk(std::optional<std::vector<std::uint8_t>>* chunk, std::string* error);
  // The same, swapping the chunk into `buffer` so that its memory serves again; `end` set at
  // the end of the body.
  State swap_chunk(std::vector<std::uint8_t>& buffer, bool* end, std::string* error);
  // Ready with *count > 0, Ready with *count == 0 at the end, Failed, or Pending.
  State read_into(std::span<std::uint8_t> out, std::size_t* count, std::string* error);
  // Blocking waits (blocking form): until the head (or a failure), or until body bytes,
  // the end or a failure is there, or until `until` passes.
  void wait_head(HttpClock::time_point until);
  void wait_body(HttpClock::time_point until);
  // The consumer is gone.
  void abandon();

  const HttpReplyHead& head() const { return head_; }  // valid once poll_head gave Ready
  const std::shared_ptr<Doorbell>& bell() const { return bell_; }
  std::optional<HttpClock::time_point> deadline() const { return deadline_; }

 private:
  friend class HttpEngine;
  void notify_locked();
  void recycle_locked(std::vector<std::uint8_t> buffer);
  void after_consumption(std::unique_lock<std::mutex>& lock);
  bool deliver(const char* data, std::size_t size);  // false: pause
  void announce();  // tells the consumer about deliveries since the last call
  void on_header_line(std::string_view line);

  // Shared, under mu_.
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t changes_ = 0;
  std::shared_ptr<Doorbell> bell_;
  bool head_ready_ = false;
  HttpReplyHead head_;
  std::deque<std::vector<std::uint8_t>> chunks_;
  std::vector<std::vector<std::uint8_t>> spares_;  // emptied buffers with their memory
  std::size_t front_offset_ = 0;
  std::size_t buffered_ = 0;
  bool finished_ = false;
  std::optional<std::string> error_;
  bool paused_ = false;
  bool resume_asked_ = false;
  std::weak_ptr<HttpEngine> engine_;

  // Engine thread only.
  HttpRequest request_;
  std::optional<HttpClock::time_point> deadline_;
  int redirects_left_ = 0;
  bool follows_redirects_ = false;
  bool unannounced_ = false;
  int hop_status_ = 0;
  bool hop_head_done_ = false;
  bool hop_is_redirect_ = false;
  HttpHeaders hop_headers_;
  void* easy_ = nullptr;
  void* header_list_ = nullptr;
  char error_buffer_[256] = {};
  std::atomic<bool> abandoned_{false};

  friend std::size_t transfer_header_cb(char*, std::size_t, std::size_t, void*);
  friend std::size_t transfer_write_cb(char*, std::size_t, std::size_t, void*);
};

class HttpEngine : public std::enable_shared_from_this<HttpEngine> {
 public:
  static Result<std::shared_ptr<HttpEngine>> create(HttpEngineConfig config);
  ~HttpEngine();
  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  void submit(const std::shared_ptr<Transfer>& transfer);
  const HttpEngineConfig& config() const { return config_; }

 private:
  friend class Transfer;
  explicit HttpEngine(HttpEngineConfig config);
  struct Command {
    enum Kind { Submit, Cancel, Resume } kind;
    std::shared_ptr<Transfer> transfer;
  };
  void post(Command command);
  void run();
  void handle(Command& command);
  bool start_hop(const std::shared_ptr<Transfer>& t);
  void on_done(std::shared_ptr<Transfer> t, int curl_code);
  void end(std::shared_ptr<Transfer> t, std::optional<std::string> error);
  void release_easy(Transfer& t);

  HttpEngineConfig config_;
  void* multi_ = nullptr;
  std::thread worker_;
  std::mutex commands_mu_;
  std::vector<Command> commands_;
  bool stopping_ = false;
  // Engine thread only.
  std::vector<void*> idle_easies_;
  std::vector<std::shared_ptr<Transfer>> active_;
};

// Clients over an explicit configuration (tests give other roots or proxies); the public
// builders pass the embedded roots and the environment's proxies.
HttpEngineConfig http_engine_config_from_build(const HttpClientOptions& options, int max_redirects);
Result<HttpClient> http_client_build_with(HttpEngineConfig config, const HttpClientOptions& options);
Result<BlockingHttpClient> blocking_http_client_build_with(HttpEngineConfig config);

}  // namespace eq::platform
