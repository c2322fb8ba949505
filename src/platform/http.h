// HTTP client over TLS 1.2/1.3 that trusts only the program's built-in root set, speaks
// HTTP/1.1 only and takes proxies from HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and NO_PROXY.
// Every client sends through one engine (one thread for the whole process). The same
// exchange has two thin forms: a coroutine form that follows up to 10 redirects within a
// total time limit, and a blocking form that follows none.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "platform/runtime.h"

namespace eq::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;  // raw header bytes

struct HttpRequest {
  std::string method;
  std::string url;
  HttpHeaders headers;
  std::string body;
};

struct HttpReplyHead {
  int status = 0;
  HttpHeaders headers;
};

// The first value of header `name` (matched without regard to case) as text, or none when
// it is missing or holds bytes other than visible ASCII and tab.
std::optional<std::string> http_header_text(const HttpReplyHead& head, std::string_view name);

// The transfer engine: one thread that drives every request of the clients built on it.
// Its owner starts it and stops it; stopping ends every exchange still running with an
// error and joins the thread. A client that outlives its engine fails every later send.
class HttpEngine {
 public:
  class Impl;
  static Result<std::unique_ptr<HttpEngine>> start();
  // The same on an engine built elsewhere in the platform layer (tests of its failures).
  static Result<std::unique_ptr<HttpEngine>> start(std::shared_ptr<Impl> impl);
  ~HttpEngine();  // stops
  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;
  void stop();
  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  explicit HttpEngine(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

struct HttpClientOptions {
  std::chrono::milliseconds total_timeout{0};  // 0: none
  std::string user_agent;
};
class HttpClientImpl;
using HttpClient = std::shared_ptr<HttpClientImpl>;
class HttpResponseImpl;
using HttpResponse = std::shared_ptr<HttpResponseImpl>;

// ---- coroutine form ----
Result<HttpClient> http_client_build(HttpEngine& engine, const HttpClientOptions& options);
HttpRequest http_post(const HttpClient& client, std::string url);
void http_set_header(HttpRequest& request, std::string name, std::string value);
void http_bearer_header(HttpRequest& request, std::string_view token);
void http_form_body(HttpRequest& request, const std::vector<std::pair<std::string, std::string>>& pairs);
void http_json_body(HttpRequest& request, std::string json);
// Sends and waits for the reply head; one error for every transport, TLS, time-limit and
// address failure.
Task<Result<HttpResponse>> http_send(HttpClient client, HttpRequest request);
const HttpReplyHead& http_response_head(const HttpResponse& response);
// The next body chunk in order; none at the end of the body.
Task<Result<std::optional<std::vector<std::uint8_t>>>> http_body_next_chunk(HttpResponse response);
// The same into `buffer`, whose memory the client takes back for later chunks (a long body
// then costs no fresh memory per chunk); false at the end of the body.
Task<Result<bool>> http_body_read_chunk(HttpResponse response, std::vector<std::uint8_t>& buffer);
Task<Result<std::string>> http_body_read_all(HttpResponse response);
// The same, failing once the body grows past `max_bytes`.
Task<Result<std::string>> http_body_read_all(HttpResponse response, std::size_t max_bytes);

// ---- blocking form ----
// The same client and reply types; its builders make clients that follow no redirect.
using BlockingHttpClient = HttpClient;
using BlockingHttpResponse = HttpResponse;

Result<BlockingHttpClient> blocking_http_client_build(HttpEngine& engine, const HttpClientOptions& options);
HttpRequest blocking_http_request(std::string method, std::string url);
void blocking_http_set_header(HttpRequest& request, std::string name, std::string value);
// Sends and waits for the reply head, within `timeout` for the whole exchange (head and
// body). Never call it from a worker of the run time.
Result<BlockingHttpResponse> blocking_http_send(const BlockingHttpClient& client, HttpRequest request,
                                                std::chrono::milliseconds timeout);
const HttpReplyHead& blocking_http_head(const BlockingHttpResponse& response);
// The body length that the reply declares, when known.
std::optional<std::uint64_t> blocking_http_content_length(const BlockingHttpResponse& response);
// Reads up to buffer.size() body bytes; 0 at the end of the body.
Result<std::size_t> blocking_http_read(const BlockingHttpResponse& response, std::span<std::uint8_t> buffer);
// Lends `storage` to the response: the client writes the body's next bytes straight into it,
// in order (those it already holds first), until it is full, instead of keeping them until
// a read copies them out; blocking_http_read then reads what comes after. The storage must
// stay valid until the response is dropped, which takes it back.
void blocking_http_lend(const BlockingHttpResponse& response, std::span<std::uint8_t> storage);
// blocking_http_send with `storage` lent from the start: body bytes that come with or soon
// after the head land in it at once instead of being held until a later lend. The caller
// checks the head before it trusts what landed.
Result<BlockingHttpResponse> blocking_http_send_into(const BlockingHttpClient& client, HttpRequest request,
                                                     std::chrono::milliseconds timeout,
                                                     std::span<std::uint8_t> storage);
// How many bytes have been written into the lent storage so far, without waiting.
std::size_t blocking_http_landed(const BlockingHttpResponse& response);
// Waits until more than `have` bytes have been written into the lent storage and answers how
// many have; answers `have` once no more will be (the storage is full or the body ended).
// Bytes that landed before a failure are answered before the failure.
Result<std::size_t> blocking_http_wait_landed(const BlockingHttpResponse& response, std::size_t have);
// Ends every exchange of `client` in flight with the error "cancelled", from any thread and
// without waiting: a send or read blocked on one returns at once. Every later send on the
// client fails at once. Other clients on the engine go on.
void blocking_http_abort(const BlockingHttpClient& client);

}  // namespace eq::platform
