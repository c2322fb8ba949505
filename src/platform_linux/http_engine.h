// The engine's side that the client adapters use (private to the platform layer): what a
// client sets for its requests, and one exchange, the single primitive under both client
// forms. The engine's thread fills an exchange from libcurl; one consumer at a time drains
// it without blocking, and waits in between either on a doorbell (coroutine form) or on
// the exchange itself (blocking form).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/io_context.hpp>

#include "platform/http.h"
#include "platform_linux/http_client_settings.h"

namespace eq::platform {

using HttpClock = std::chrono::steady_clock;
// Rung by the engine whenever an exchange changes; at most one ring waits. Its channel lives
// in the engine's own context (shared, as a reply may outlive the engine), never in a
// caller's run time: ending a run time then cannot pull the channel from under the engine's
// thread. An awaiting task resumes on its own executor.
struct Doorbell {
  explicit Doorbell(std::shared_ptr<asio::io_context> owner)
      : context(std::move(owner)), channel(context->get_executor(), 1) {}
  std::shared_ptr<asio::io_context> context;  // first: it outlives the channel
  asio::experimental::concurrent_channel<void(asio::error_code, int)> channel;
};

// The exchanges of one client, ended together when it is aborted. Once `aborted` is set the
// engine starts none of them.
struct HttpExchangeGroup {
  std::atomic<bool> aborted{false};
};

class Transfer;

class HttpExchange {
 public:
  enum class State { Pending, Ready, Failed };
  // Where body bytes go: the next whole chunk swapped into a vector (whose memory the
  // exchange takes back for later chunks), or as many bytes as fit copied into a span.
  using BodyTarget = std::variant<std::vector<std::uint8_t>*, std::span<std::uint8_t>>;

  explicit HttpExchange(std::shared_ptr<Transfer> transfer);
  ~HttpExchange();  // a consumer that goes away cancels what is left and takes its storage back
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  // None of these blocks. Ready once the reply head is there.
  State poll_head(std::string* error);
  // Ready with *count > 0, Ready with *count == 0 at the end of the body, Failed, or
  // Pending while more is to come.
  State poll_body(BodyTarget target, std::size_t* count, std::string* error);
  // Blocks until the exchange changed since the last poll, or until `until` passes.
  void wait_change(HttpClock::time_point until);
  // See blocking_http_lend; the storage is taken back when the exchange goes.
  void lend(std::span<std::uint8_t> storage);
  // Bytes written into the lent storage so far.
  std::size_t landed();
  // Ready with *count > have once more bytes have landed, Ready with *count == have once no
  // more will (the storage is full or the body ended), Failed, or Pending.
  State poll_landed(std::size_t have, std::size_t* count, std::string* error);

  const HttpReplyHead& head() const;  // valid once poll_head gave Ready
  const std::shared_ptr<Doorbell>& bell() const;
  std::optional<HttpClock::time_point> deadline() const;

 private:
  std::shared_ptr<Transfer> transfer_;
};

// Sends `request` on `engine` under `settings`, as one of `group`; a stopped engine or an
// aborted group gives an exchange that has already failed. An `awaited` exchange has a
// doorbell; a blocking caller waits on the exchange itself.
std::unique_ptr<HttpExchange> http_engine_send(HttpEngine::Impl& engine,
                                               std::shared_ptr<const HttpClientSettings> settings,
                                               std::shared_ptr<HttpExchangeGroup> group, HttpRequest request,
                                               std::optional<HttpClock::time_point> deadline, bool awaited);
// Marks `group` aborted and ends its exchanges in flight (see blocking_http_abort).
void http_engine_abort_group(HttpEngine::Impl& engine, const std::shared_ptr<HttpExchangeGroup>& group);

// What an exchange ended by a cancel or an abort reports.
inline constexpr const char* kHttpCancelled = "cancelled";

}  // namespace eq::platform
