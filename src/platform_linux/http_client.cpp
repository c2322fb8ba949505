// The HTTP client of platform/http.h: two thin adapters over one exchange (http_engine.h).
// The coroutine form awaits the exchange's doorbell without holding a worker thread; the
// blocking form waits on the exchange itself.
#include "platform/http.h"

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/http_header.h"
#include "platform/url.h"
#include "platform_linux/http_client_settings.h"
#include "platform_linux/http_engine.h"

namespace eq::platform {

// Shared by the coroutine and the blocking form. The settings are const because the exchanges of
// the client share them. `total_timeout` is used by http_send only; blocking sends bring their own
// limit.
class HttpClientImpl {
 public:
  std::shared_ptr<HttpEngine::Impl> engine;
  std::shared_ptr<const HttpClientSettings> settings;
  std::chrono::milliseconds total_timeout{0};
  // One group for the client's whole life, joined by each exchange it starts, so that
  // blocking_http_abort can reach them together.
  std::shared_ptr<HttpExchangeGroup> exchanges = std::make_shared<HttpExchangeGroup>();
};

// Owns the exchange. Responses are shared pointers to this, so the exchange is let go of when the
// last copy is dropped.
class HttpResponseImpl {
 public:
  explicit HttpResponseImpl(std::unique_ptr<HttpExchange> x) : exchange(std::move(x)) {}
  std::unique_ptr<HttpExchange> exchange;
};

namespace {

constexpr int kMaxRedirects = 10;
// The engine enforces each deadline itself; a blocked caller gives it this much longer
// before it stops waiting on its own.
constexpr auto kDeadlineGrace = std::chrono::seconds(2);

using State = HttpExchange::State;

std::optional<HttpClock::time_point> deadline_after(std::chrono::milliseconds limit) {
  // Zero or a negative limit means no deadline at all, not one that has already passed.
  if (limit.count() <= 0) return std::nullopt;
  return HttpClock::now() + limit;
}

// A step of an exchange: a result once it is settled, none while it is pending.
template <class T>
using Step = std::optional<Result<T>>;

// The coroutine adapter: polls, and awaits the doorbell in between.
template <class Poll>
auto await_exchange(const HttpExchange& exchange, Poll poll) -> Task<typename std::invoke_result_t<Poll>::value_type> {
  for (;;) {
    // Polling comes before waiting, so a step that is already settled returns without suspending.
    // The bell only says that something may have changed: its error code is ignored, and the next
    // poll decides.
    if (auto step = poll()) co_return std::move(*step);
    asio::error_code ec;
    co_await exchange.bell()->channel.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  }
}

// The blocking adapter: polls, and waits on the exchange in between, until its deadline
// and the grace have passed.
template <class Poll>
auto block_on_exchange(HttpExchange& exchange, Poll poll) -> typename std::invoke_result_t<Poll>::value_type {
  const auto deadline = exchange.deadline();
  // With a deadline 30 s away the caller gives up after 32 s, which leaves the engine time to
  // report its own failure first. Without a deadline it waits for as long as the exchange is
  // pending.
  const auto give_up = deadline ? *deadline + kDeadlineGrace : HttpClock::time_point::max();
  for (;;) {
    // Polled before the clock is checked, so a result that arrives at the last moment is still
    // returned.
    if (auto step = poll()) return std::move(*step);
    if (HttpClock::now() >= give_up) return make_error("operation timed out");
    exchange.wait_change(give_up);
  }
}

// The steps both adapters take.
Step<bool> head_step(HttpExchange& exchange) {
  std::string error;
  switch (exchange.poll_head(&error)) {
    case State::Ready: return Result<bool>(true);
    case State::Failed: return Result<bool>(make_error(error));
    case State::Pending: break;
  }
  return std::nullopt;
}

// The target is either a vector, as http_body_read_chunk passes, or a caller's span, as
// blocking_http_read passes. A count of 0 on Ready is taken by the readers as the end of the body.
Step<std::size_t> body_step(HttpExchange& exchange, HttpExchange::BodyTarget target) {
  std::size_t count = 0;
  std::string error;
  switch (exchange.poll_body(target, &count, &error)) {
    case State::Ready: return Result<std::size_t>(count);
    case State::Failed: return Result<std::size_t>(make_error(error));
    case State::Pending: break;
  }
  return std::nullopt;
}

Result<HttpClient> build_client(HttpEngine& engine, HttpClientSettings settings, const HttpClientOptions& options) {
  auto client = std::make_shared<HttpClientImpl>();
  client->engine = engine.impl();
  client->settings = std::make_shared<const HttpClientSettings>(std::move(settings));
  client->total_timeout = options.total_timeout;
  return client;
}

HttpResponse start_exchange(const HttpClient& client, HttpRequest request, std::chrono::milliseconds limit,
                            bool awaited) {
  // The limit becomes a fixed point in time here. Later blocking reads are measured against the
  // exchange's deadline and do not get a fresh limit each.
  return std::make_shared<HttpResponseImpl>(http_engine_send(*client->engine, client->settings, client->exchanges,
                                                             std::move(request), deadline_after(limit), awaited));
}

}  // namespace

// ---- clients ----

HttpClientSettings http_client_settings_from_build(const HttpClientOptions& options, int max_redirects) {
  HttpClientSettings settings;
  // Read while the settings are built, so a later change of the environment does not reach a
  // client that already exists.
  settings.proxies = http_proxy_from_process_env();
  settings.max_redirects = max_redirects;
  settings.user_agent = options.user_agent;
  return settings;
}

Result<HttpClient> http_client_build_with(HttpEngine& engine, HttpClientSettings settings,
                                          const HttpClientOptions& options) {
  // The given settings are used as they are: of `options` only `total_timeout` counts, and its
  // `user_agent` is not looked at.
  return build_client(engine, std::move(settings), options);
}

Result<HttpClient> http_client_build(HttpEngine& engine, const HttpClientOptions& options) {
  return build_client(engine, http_client_settings_from_build(options, kMaxRedirects), options);
}

Result<BlockingHttpClient> blocking_http_client_build(HttpEngine& engine, const HttpClientOptions& options) {
  // The redirect limit is 0 here, against kMaxRedirects for the coroutine client.
  return build_client(engine, http_client_settings_from_build(options, 0), options);
}

// ---- requests ----

HttpRequest http_post(const HttpClient&, std::string url) { return HttpRequest{"POST", std::move(url), {}, {}}; }

HttpRequest blocking_http_request(std::string method, std::string url) {
  return HttpRequest{std::move(method), std::move(url), {}, {}};
}

void http_set_header(HttpRequest& request, std::string name, std::string value) {
  // Appends without looking for the name, so setting a header twice leaves two entries. The body
  // helpers add a content-type this way; use just one of them per request.
  request.headers.emplace_back(std::move(name), std::move(value));
}

void blocking_http_set_header(HttpRequest& request, std::string name, std::string value) {
  http_set_header(request, std::move(name), std::move(value));
}

void http_bearer_header(HttpRequest& request, std::string_view token) {
  http_set_header(request, "authorization", "Bearer " + std::string(token));
}

void http_form_body(HttpRequest& request, const std::vector<std::pair<std::string, std::string>>& pairs) {
  request.body = form_urlencode(pairs);
  http_set_header(request, "content-type", "application/x-www-form-urlencoded");
}

void http_json_body(HttpRequest& request, std::string json) {
  request.body = std::move(json);
  http_set_header(request, "content-type", "application/json");
}

// ---- coroutine form ----

Task<Result<HttpResponse>> http_send(HttpClient client, HttpRequest request) {
  if (!client) co_return make_error("no http client");
  // Whoever stops waiting (this coroutine torn down included) lets go of the exchange.
  HttpResponse response = start_exchange(client, std::move(request), client->total_timeout, true);
  // `response` stays in the coroutine's frame, so the references to the exchange hold for as long
  // as the wait lasts.
  auto& exchange = *response->exchange;
  auto head = co_await await_exchange(exchange, [&] { return head_step(exchange); });
  if (!head) co_return head.error();
  // Handed out only once the head has arrived, so http_response_head can be called on it straight
  // away.
  co_return response;
}

const HttpReplyHead& http_response_head(const HttpResponse& response) { return response->exchange->head(); }

// `response` is taken by value and keeps the exchange alive; `buffer` is a reference and must
// outlive the task. True means that the buffer holds data, false that the body has ended.
Task<Result<bool>> http_body_read_chunk(HttpResponse response, std::vector<std::uint8_t>& buffer) {
  auto& exchange = *response->exchange;
  auto count = co_await await_exchange(exchange, [&] { return body_step(exchange, &buffer); });
  if (!count) co_return count.error();
  // Without this the previous chunk could remain in a reused buffer at the end of the body.
  if (count.value() == 0) buffer.clear();
  co_return count.value() > 0;
}

Task<Result<std::optional<std::vector<std::uint8_t>>>> http_body_next_chunk(HttpResponse response) {
  using R = Result<std::optional<std::vector<std::uint8_t>>>;
  std::vector<std::uint8_t> chunk;
  auto more = co_await http_body_read_chunk(std::move(response), chunk);
  if (!more) co_return R(more.error());
  if (!more.value()) co_return R(std::nullopt);
  co_return R(std::move(chunk));
}

Task<Result<std::string>> http_body_read_all(HttpResponse response, std::size_t max_bytes) {
  std::string body;
  std::vector<std::uint8_t> chunk;
  for (;;) {
    auto more = co_await http_body_read_chunk(response, chunk);
    if (!more) co_return more.error();
    if (!more.value()) co_return body;
    // Written as a subtraction because a sum could overflow when the limit is SIZE_MAX; the body
    // never exceeds the limit, so the difference cannot wrap. With a limit of 100 and 60 bytes
    // read, a chunk of 40 still fits and one of 41 is refused.
    if (chunk.size() > max_bytes - body.size()) co_return make_error("reply body too large");
    body.append(chunk.begin(), chunk.end());
  }
}

Task<Result<std::string>> http_body_read_all(HttpResponse response) {
  co_return co_await http_body_read_all(std::move(response), SIZE_MAX);
}

// ---- blocking form ----

namespace {
Result<BlockingHttpResponse> send_blocking(const BlockingHttpClient& client, HttpRequest request,
                                           std::chrono::milliseconds timeout, std::span<std::uint8_t> storage) {
  if (!client) return make_error("no http client");
  // Checked before an exchange is started: a client whose group is marked as aborted sends nothing
  // more.
  if (client->exchanges->aborted.load()) return make_error(kHttpCancelled);
  BlockingHttpResponse response = start_exchange(client, std::move(request), timeout, false);
  auto& exchange = *response->exchange;
  // Whatever the engine queued meanwhile goes in first, so the lend may come after the start.
  if (!storage.empty()) exchange.lend(storage);
  auto head = block_on_exchange(exchange, [&] { return head_step(exchange); });
  if (!head) return head.error();
  return response;
}
}  // namespace

Result<BlockingHttpResponse> blocking_http_send(const BlockingHttpClient& client, HttpRequest request,
                                                std::chrono::milliseconds timeout) {
  return send_blocking(client, std::move(request), timeout, {});
}

Result<BlockingHttpResponse> blocking_http_send_into(const BlockingHttpClient& client, HttpRequest request,
                                                     std::chrono::milliseconds timeout,
                                                     std::span<std::uint8_t> storage) {
  return send_blocking(client, std::move(request), timeout, storage);
}

void blocking_http_abort(const BlockingHttpClient& client) {
  // Ends the exchanges of the whole client, not of a single response. A null client is ignored.
  if (client) http_engine_abort_group(*client->engine, client->exchanges);
}

const HttpReplyHead& blocking_http_head(const BlockingHttpResponse& response) { return response->exchange->head(); }

// Content-Length as a plain decimal number; none when absent, malformed or when the body is
// framed otherwise.
std::optional<std::uint64_t> blocking_http_content_length(const BlockingHttpResponse& response) {
  const auto& head = response->exchange->head();
  // Looked for first because HTTP lets Transfer-Encoding override Content-Length: a reply with
  // both has no length to rely on.
  for (const auto& [name, value] : head.headers)
    if (http_name_equals(name, "transfer-encoding")) return std::nullopt;
  auto text = http_header_text(head, "content-length");
  return text ? http_decimal_length(*text) : std::nullopt;
}

Result<std::size_t> blocking_http_read(const BlockingHttpResponse& response, std::span<std::uint8_t> buffer) {
  // Returned without asking the exchange, so 0 means the end of the body only when the buffer had
  // room.
  if (buffer.empty()) return std::size_t{0};
  auto& exchange = *response->exchange;
  return block_on_exchange(exchange, [&] { return body_step(exchange, buffer); });
}

// The exchange gets a view, not a copy, so the storage must stay valid for as long as the exchange
// may write to it.
void blocking_http_lend(const BlockingHttpResponse& response, std::span<std::uint8_t> storage) {
  response->exchange->lend(storage);
}

std::size_t blocking_http_landed(const BlockingHttpResponse& response) { return response->exchange->landed(); }

Result<std::size_t> blocking_http_wait_landed(const BlockingHttpResponse& response, std::size_t have) {
  auto& exchange = *response->exchange;
  // The return type is spelled out because the branches return a Result and std::nullopt, from
  // which no common type can be deduced. `have` stays the same from poll to poll, and the wait has
  // the same deadline and grace as a read.
  return block_on_exchange(exchange, [&]() -> Step<std::size_t> {
    std::size_t count = 0;
    std::string error;
    switch (exchange.poll_landed(have, &count, &error)) {
      case State::Ready: return Result<std::size_t>(count);
      case State::Failed: return Result<std::size_t>(make_error(error));
      case State::Pending: break;
    }
    return std::nullopt;
  });
}

}  // namespace eq::platform
