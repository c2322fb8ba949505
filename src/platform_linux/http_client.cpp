// The HTTP client of platform/http.h on libcurl (see http_engine.h for the machinery).
#include "platform/http.h"

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/url.h"
#include "platform_linux/http_engine.h"

namespace eq::platform {

class HttpClientImpl {
 public:
  std::shared_ptr<HttpEngine> engine;
  std::chrono::milliseconds total_timeout{0};
};

class HttpResponseImpl {
 public:
  HttpResponseImpl(std::shared_ptr<HttpEngine> e, std::shared_ptr<Transfer> t)
      : engine(std::move(e)), transfer(std::move(t)) {}
  ~HttpResponseImpl() { transfer->abandon(); }
  std::shared_ptr<HttpEngine> engine;
  std::shared_ptr<Transfer> transfer;
};

class BlockingHttpClientImpl {
 public:
  std::shared_ptr<HttpEngine> engine;
};

class BlockingHttpResponseImpl {
 public:
  BlockingHttpResponseImpl(std::shared_ptr<HttpEngine> e, std::shared_ptr<Transfer> t)
      : engine(std::move(e)), transfer(std::move(t)) {}
  ~BlockingHttpResponseImpl() { transfer->abandon(); }
  std::shared_ptr<HttpEngine> engine;
  std::shared_ptr<Transfer> transfer;
  std::optional<std::uint64_t> content_length;
};

namespace {

constexpr int kMaxRedirects = 10;
// The engine enforces each deadline itself; a waiting caller gives it this much longer
// before it stops waiting on its own.
constexpr auto kDeadlineGrace = std::chrono::seconds(2);

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::optional<HttpClock::time_point> deadline_after(std::chrono::milliseconds limit) {
  if (limit.count() <= 0) return std::nullopt;
  return HttpClock::now() + limit;
}

// Content-Length as a plain decimal number; none when absent, malformed or when the body is
// framed otherwise.
std::optional<std::uint64_t> declared_length(const HttpReplyHead& head) {
  for (const auto& [name, value] : head.headers)
    if (iequals(name, "transfer-encoding")) return std::nullopt;
  auto text = http_header_text(head, "content-length");
  if (!text || text->empty() || text->size() > 20) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// Waits for the doorbell without holding a worker thread.
Task<void> await_bell(const std::shared_ptr<Doorbell>& bell) {
  asio::error_code ec;
  co_await bell->async_receive(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

std::optional<std::string> http_header_text(const HttpReplyHead& head, std::string_view name) {
  for (const auto& [key, value] : head.headers) {
    if (!iequals(key, name)) continue;
    for (unsigned char c : value)
      if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

HttpEngineConfig http_engine_config_from_build(const HttpClientOptions& options, int max_redirects) {
  HttpEngineConfig config;
  config.ca_bundle_pem = std::string(http_ca_bundle());
  config.proxies = http_proxy_from_process_env();
  config.max_redirects = max_redirects;
  config.user_agent = options.user_agent;
  return config;
}

// ---- asynchronous form ----

Result<HttpClient> http_client_build_with(HttpEngineConfig config, const HttpClientOptions& options) {
  auto engine = HttpEngine::create(std::move(config));
  if (!engine) return engine.error();
  auto client = std::make_shared<HttpClientImpl>();
  client->engine = std::move(engine.value());
  client->total_timeout = options.total_timeout;
  return client;
}

Result<HttpClient> http_client_build(const HttpClientOptions& options) {
  return http_client_build_with(http_engine_config_from_build(options, kMaxRedirects), options);
}

HttpRequest http_post(const HttpClient&, std::string url) { return HttpRequest{"POST", std::move(url), {}, {}}; }

void http_set_header(HttpRequest& request, std::string name, std::string value) {
  request.headers.emplace_back(std::move(name), std::move(value));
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

Task<Result<HttpResponse>> http_send(HttpClient client, HttpRequest request) {
  if (!client) co_return make_error("no http client");
  int redirects = client->engine->config().max_redirects;
  auto bell = std::make_shared<Doorbell>(runtime_workers().get_executor(), 1);
  auto transfer = std::make_shared<Transfer>(std::move(request), deadline_after(client->total_timeout), redirects, bell);
  // Whoever stops waiting (this coroutine torn down included) lets go of the transfer.
  auto response = std::make_shared<HttpResponseImpl>(client->engine, transfer);
  client->engine->submit(transfer);
  for (;;) {
    std::string error;
    switch (transfer->poll_head(&error)) {
      case Transfer::State::Ready:
        co_return HttpResponse(response);
      case Transfer::State::Failed:
        co_return make_error(error);
      case Transfer::State::Pending:
        break;
    }
    co_await await_bell(bell);
  }
}

const HttpReplyHead& http_response_head(const HttpResponse& response) { return response->transfer->head(); }

Task<Result<std::optional<std::vector<std::uint8_t>>>> http_body_next_chunk(HttpResponse response) {
  using R = Result<std::optional<std::vector<std::uint8_t>>>;
  for (;;) {
    std::optional<std::vector<std::uint8_t>> chunk;
    std::string error;
    switch (response->transfer->take_chunk(&chunk, &error)) {
      case Transfer::State::Ready:
        co_return R(std::move(chunk));
      case Transfer::State::Failed:
        co_return R(make_error(error));
      case Transfer::State::Pending:
        break;
    }
    co_await await_bell(response->transfer->bell());
  }
}

Task<Result<bool>> http_body_read_chunk(HttpResponse response, std::vector<std::uint8_t>& buffer) {
  for (;;) {
    bool end = false;
    std::string error;
    switch (response->transfer->swap_chunk(buffer, &end, &error)) {
      case Transfer::State::Ready:
        if (end) buffer.clear();
        co_return !end;
      case Transfer::State::Failed:
        co_return make_error(error);
      case Transfer::State::Pending:
        break;
    }
    co_await await_bell(response->transfer->bell());
  }
}

Task<Result<std::string>> http_body_read_all(HttpResponse response, std::size_t max_bytes) {
  std::string body;
  for (;;) {
    auto chunk = co_await http_body_next_chunk(response);
    if (!chunk) co_return chunk.error();
    if (!chunk.value()) co_return body;
    if (chunk.value()->size() > max_bytes - body.size()) co_return make_error("reply body too large");
    body.append(chunk.value()->begin(), chunk.value()->end());
  }
}

Task<Result<std::string>> http_body_read_all(HttpResponse response) {
  co_return co_await http_body_read_all(std::move(response), SIZE_MAX);
}

// ---- blocking form ----

Result<BlockingHttpClient> blocking_http_client_build_with(HttpEngineConfig config) {
  config.max_redirects = 0;
  auto engine = HttpEngine::create(std::move(config));
  if (!engine) return engine.error();
  auto client = std::make_shared<BlockingHttpClientImpl>();
  client->engine = std::move(engine.value());
  return client;
}

Result<BlockingHttpClient> blocking_http_client_build(const HttpClientOptions& options) {
  return blocking_http_client_build_with(http_engine_config_from_build(options, 0));
}

HttpRequest blocking_http_request(std::string method, std::string url) {
  return HttpRequest{std::move(method), std::move(url), {}, {}};
}

void blocking_http_set_header(HttpRequest& request, std::string name, std::string value) {
  request.headers.emplace_back(std::move(name), std::move(value));
}

Result<BlockingHttpResponse> blocking_http_send(const BlockingHttpClient& client, HttpRequest request,
                                                std::chrono::milliseconds timeout) {
  if (!client) return make_error("no http client");
  auto deadline = deadline_after(timeout);
  auto transfer = std::make_shared<Transfer>(std::move(request), deadline, 0, nullptr);
  auto response = std::make_shared<BlockingHttpResponseImpl>(client->engine, transfer);
  client->engine->submit(transfer);
  auto give_up = deadline ? *deadline + kDeadlineGrace : HttpClock::time_point::max();
  for (;;) {
    std::string error;
    switch (transfer->poll_head(&error)) {
      case Transfer::State::Ready:
        response->content_length = declared_length(transfer->head());
        return BlockingHttpResponse(response);
      case Transfer::State::Failed:
        return make_error(error);
      case Transfer::State::Pending:
        break;
    }
    if (HttpClock::now() >= give_up) return make_error("operation timed out");
    transfer->wait_head(give_up);
  }
}

const HttpReplyHead& blocking_http_head(const BlockingHttpResponse& response) { return response->transfer->head(); }

std::optional<std::uint64_t> blocking_http_content_length(const BlockingHttpResponse& response) {
  return response->content_length;
}

Result<std::size_t> blocking_http_read(const BlockingHttpResponse& response, std::span<std::uint8_t> buffer) {
  if (buffer.empty()) return std::size_t{0};
  auto& t = *response->transfer;
  auto give_up = t.deadline() ? *t.deadline() + kDeadlineGrace : HttpClock::time_point::max();
  for (;;) {
    std::size_t count = 0;
    std::string error;
    switch (t.read_into(buffer, &count, &error)) {
      case Transfer::State::Ready:
        return count;
      case Transfer::State::Failed:
        return make_error(error);
      case Transfer::State::Pending:
        break;
    }
    if (HttpClock::now() >= give_up) return make_error("operation timed out");
    t.wait_body(give_up);
  }
}

}  // namespace eq::platform
