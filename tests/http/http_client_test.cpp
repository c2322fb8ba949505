// The HTTP client against the loopback test service over real TLS.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/http.h"
#include "platform/runtime.h"
#include "platform_linux/http_client_settings.h"
#include "platform_linux/http_multi_loop.h"
#include "support/test_files.h"
#include "test_service_client.h"

namespace eq {
namespace {

using namespace std::chrono_literals;
using platform::HttpClientOptions;
using test::ServiceReply;
using test::TestService;
using test::read_file;

struct Fetched {
  int status = 0;
  platform::HttpHeaders headers;
  std::string body;
  std::string error;        // send or body failure
  bool head_failed = false;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { service.start(); }
  platform::HttpClient async_client(std::chrono::milliseconds total = 20s) {
    auto client = platform::http_client_build(*engine_, HttpClientOptions{total, {}});
    EXPECT_TRUE(client.ok());
    return client.value();
  }
  // Every test's tasks run here; the engine below goes first, so its thread never wakes a
  // task of a pool that is gone.
  platform::Runtime runtime_;
  // Each test's own engine, stopped and joined when the test ends.
  std::unique_ptr<platform::HttpEngine> engine_ = platform::HttpEngine::start().value();
  std::string url(const std::string& path) const { return service.origin() + path; }
  // One POST with the asynchronous client, body read to the end.
  Fetched post(const platform::HttpClient& client, const std::string& url, platform::HttpHeaders headers = {},
               std::optional<std::string> json = std::nullopt) {
    return platform::task_block_on(runtime_, [&]() -> platform::Task<Fetched> {
      Fetched out;
      auto request = platform::http_post(client, url);
      for (auto& [k, v] : headers) platform::http_set_header(request, k, v);
      if (json) platform::http_json_body(request, *json);
      auto response = co_await platform::http_send(client, std::move(request));
      if (!response) {
        out.head_failed = true;
        out.error = response.error().message;
        co_return out;
      }
      out.status = platform::http_response_head(response.value()).status;
      out.headers = platform::http_response_head(response.value()).headers;
      auto body = co_await platform::http_body_read_all(response.value());
      if (body)
        out.body = std::move(body.value());
      else
        out.error = body.error().message;
      co_return out;
    }());
  }
  TestService service;
};

TEST_F(HttpClientTest, PostsOverTls12OrLaterAndReceivesTheExactBody) {
  ServiceReply reply;
  reply.body_size = 3'000'000;
  reply.headers = {{"X-Reply", "one"}};
  service.route("POST", "/data", reply);
  auto client = async_client();
  auto got = post(client, url("/data"), {}, std::string(R"({"email":"a@b"})"));
  ASSERT_EQ(got.error, "");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, TestService::pattern(0, 3'000'000));
  auto requests = service.requests("/data");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].version, "HTTP/1.1");
  EXPECT_EQ(requests[0].body, R"({"email":"a@b"})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
}

TEST_F(HttpClientTest, SendsOnlyTheHeadersTheRequestCarries) {
  service.route("POST", "/bare", ServiceReply{});
  auto client = async_client();
  auto got = post(client, url("/bare"), {{"authorization", "Bearer x"}}, std::string("{}"));
  ASSERT_EQ(got.error, "");
  auto requests = service.requests("/bare");
  ASSERT_EQ(requests.size(), 1u);
  std::vector<std::string> names;
  for (auto& [k, v] : requests[0].headers) names.push_back(k);
  // Host and the body's framing come from HTTP itself; nothing else is added.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "authorization", "content-type", "Content-Length"}));
}

TEST_F(HttpClientTest, FollowsUpToTenRedirectsAndRefusesTheEleventh) {
  for (int i = 0; i < 11; ++i)
    service.route("*", "/hop" + std::to_string(i), [&] {
      ServiceReply r;
      r.status = 307;
      r.redirect = "/hop" + std::to_string(i + 1);
      return r;
    }());
  ServiceReply end;
  end.body = "arrived";
  service.route("*", "/hop11", end);
  auto client = async_client();
  auto ten = post(client, url("/hop1"));
  EXPECT_EQ(ten.error, "");
  EXPECT_EQ(ten.body, "arrived");
  auto eleven = post(client, url("/hop0"));
  EXPECT_TRUE(eleven.head_failed);
  EXPECT_NE(eleven.error.find("redirect"), std::string::npos) << eleven.error;
}

TEST_F(HttpClientTest, RedirectsChangeMethodAsBrowsersDoAndKeepCredentialsWithTheirOrigin) {
  ServiceReply see_other;
  see_other.status = 303;
  see_other.redirect = "/landing";
  service.route("POST", "/form", see_other);
  ServiceReply elsewhere;
  elsewhere.status = 308;
  elsewhere.redirect = "https://127.0.0.1:" + std::to_string(service.port()) + "/landing";
  service.route("POST", "/moved", elsewhere);
  ServiceReply landing;
  landing.body = "here";
  service.route("*", "/landing", landing);
  auto client = async_client();

  auto a = post(client, url("/form"), {{"authorization", "Bearer same-origin"}}, std::string("{}"));
  EXPECT_EQ(a.body, "here");
  auto b = post(client, url("/moved"), {{"authorization", "Bearer other-origin"}}, std::string("{}"));
  EXPECT_EQ(b.body, "here");
  auto landed = service.requests("/landing");
  ASSERT_EQ(landed.size(), 2u);
  EXPECT_EQ(landed[0].method, "GET");  // 303: the body is dropped
  EXPECT_EQ(landed[0].body, "");
  EXPECT_EQ(landed[0].header("authorization"), "Bearer same-origin");
  EXPECT_EQ(landed[1].method, "POST");  // 308 keeps method and body ...
  EXPECT_EQ(landed[1].body, "{}");
  EXPECT_EQ(landed[1].header("authorization"), std::nullopt);  // ... but not the credential
}

TEST_F(HttpClientTest, TotalTimeLimitCoversTheHeadAndTheBody) {
  ServiceReply slow_head;
  slow_head.delay_ms = 3000;
  service.route("POST", "/slow-head", slow_head);
  ServiceReply slow_body;
  slow_body.body_size = 100'000;
  slow_body.chunk_size = 10'000;
  slow_body.chunk_delay_ms = 400;
  service.route("POST", "/slow-body", slow_body);
  auto client = async_client(1500ms);
  auto head = post(client, url("/slow-head"));
  EXPECT_TRUE(head.head_failed);
  auto body = post(client, url("/slow-body"));
  EXPECT_FALSE(body.head_failed);
  EXPECT_NE(body.error, "");
}

TEST_F(HttpClientTest, ABodyThatBreaksOffIsAnErrorAfterTheBytesThatCame) {
  ServiceReply broken;
  broken.body_size = 2'000'000;
  broken.break_after = 700'000;
  service.route("POST", "/broken", broken);
  auto client = async_client();
  auto result = platform::task_block_on(runtime_, [&]() -> platform::Task<std::pair<std::size_t, bool>> {
    auto response = co_await platform::http_send(client, platform::http_post(client, url("/broken")));
    std::size_t received = 0;
    for (;;) {
      auto chunk = co_await platform::http_body_next_chunk(response.value());
      if (!chunk) co_return std::pair{received, false};
      if (!chunk.value()) co_return std::pair{received, true};
      received += chunk.value()->size();
    }
  }());
  EXPECT_FALSE(result.second);
  EXPECT_LE(result.first, 700'000u);
}

TEST_F(HttpClientTest, TrustsOnlyItsEmbeddedRoots) {
  service.route("POST", "/x", ServiceReply{});
  // The test build embeds the test CA only.
  EXPECT_EQ(std::string(platform::http_ca_bundle()), read_file(TestService::ca_file()));
  // The same client refuses a server whose certificate another CA signed ...
  service.stop();
  service.start(TestService::Options{.certificate = "rogue-server"});
  auto rogue = post(async_client(), url("/x"));
  EXPECT_TRUE(rogue.head_failed);
  EXPECT_EQ(service.requests().size(), 0u);
  // ... and a client with the production default roots refuses the test CA.
  service.stop();
  service.start();
  service.route("POST", "/x", ServiceReply{});
  platform::HttpClientSettings config = platform::http_client_settings_from_build({}, 10);
  config.ca_bundle_pem = read_file(EQ_SYSTEM_CA_FILE);
  auto public_roots = platform::http_client_build_with(*engine_, config, HttpClientOptions{10s, {}});
  ASSERT_TRUE(public_roots.ok());
  EXPECT_TRUE(post(public_roots.value(), url("/x")).head_failed);
}

TEST_F(HttpClientTest, ProxiesFromTheEnvironmentAreUsedUnlessNoProxyExcludesTheHost) {
  service.route("POST", "/p", ServiceReply{});
  auto with_env = [&](std::map<std::string, std::string> env) {
    platform::HttpClientSettings config = platform::http_client_settings_from_build({}, 10);
    config.proxies = platform::http_proxy_from_env([&](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
    return platform::http_client_build_with(*engine_, config, HttpClientOptions{10s, {}}).value();
  };
  // Nothing listens on port 9 of loopback: a request that goes through the proxy fails.
  EXPECT_TRUE(post(with_env({{"HTTPS_PROXY", "http://127.0.0.1:9"}}), url("/p")).head_failed);
  EXPECT_TRUE(post(with_env({{"ALL_PROXY", "http://127.0.0.1:9"}}), url("/p")).head_failed);
  EXPECT_FALSE(
      post(with_env({{"HTTPS_PROXY", "http://127.0.0.1:9"}, {"NO_PROXY", "localhost"}}), url("/p")).head_failed);
  EXPECT_FALSE(post(with_env({{"HTTP_PROXY", "http://127.0.0.1:9"}}), url("/p")).head_failed);  // http only
  EXPECT_EQ(service.requests("/p").size(), 2u);
}

TEST_F(HttpClientTest, HeaderTextIsTheFirstValueAndOnlyWhenItIsVisibleAscii) {
  ServiceReply reply;
  reply.headers = {{"X-Code", "first\tcode"}, {"x-code", "second"}, {"X-Latin", "caf\xE9"}, {"X-Empty", ""}};
  service.route("POST", "/h", reply);
  auto client = async_client();
  platform::HttpReplyHead head;
  head.headers = post(client, url("/h")).headers;
  EXPECT_EQ(platform::http_header_text(head, "x-code"), "first\tcode");
  EXPECT_EQ(platform::http_header_text(head, "X-LATIN"), std::nullopt);
  EXPECT_EQ(platform::http_header_text(head, "x-empty"), "");
  EXPECT_EQ(platform::http_header_text(head, "x-missing"), std::nullopt);
}

TEST_F(HttpClientTest, WaitingRequestsHoldNoWorkerThread) {
  ServiceReply slow;
  slow.delay_ms = 2500;
  service.route("POST", "/wait", slow);
  auto client = async_client();
  constexpr int kRequests = 12;  // more than the run time has workers
  std::atomic<int> done{0};
  std::atomic<int> done_when_quick_ran{-1};
  for (int i = 0; i < kRequests; ++i) {
    platform::task_detach(runtime_, [&]() -> platform::Task<void> {
      auto r = co_await platform::http_send(client, platform::http_post(client, url("/wait")));
      ++done;
    });
  }
  ASSERT_EQ(service.wait_for_requests(kRequests, "/wait"), static_cast<std::size_t>(kRequests));
  platform::task_block_on(runtime_, [&]() -> platform::Task<void> {
    done_when_quick_ran = done.load();
    co_return;
  }());
  EXPECT_EQ(done_when_quick_ran.load(), 0);
  for (int i = 0; i < 200 && done.load() < kRequests; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(done.load(), kRequests);
}

// Threads named after the engine's thread ("eq-http") in this process.
int engine_threads() {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "eq-http") ++n;
  }
  return n;
}

TEST_F(HttpClientTest, StoppingAnEngineEndsItsExchangesJoinsItsThreadAndRefusesLaterSends) {
  ServiceReply slow;
  slow.delay_ms = 5000;  // far longer than the stop takes: a reply would mean the stop did not cancel
  service.route("POST", "/held", slow);
  service.route("HEAD", "/held", slow);
  const int threads_before = engine_threads();
  auto engine = platform::HttpEngine::start();
  ASSERT_TRUE(engine.ok());
  EXPECT_EQ(engine_threads(), threads_before + 1);

  // Clients of both forms on the one engine, each waiting for a head that is held back.
  auto async = platform::http_client_build(*engine.value(), HttpClientOptions{20s, {}});
  auto blocking = platform::blocking_http_client_build(*engine.value(), HttpClientOptions{});
  ASSERT_TRUE(async.ok() && blocking.ok());
  auto async_send = std::async(std::launch::async, [&] {
    return platform::task_block_on(runtime_, [&]() -> platform::Task<std::string> {
      auto sent = co_await platform::http_send(async.value(), platform::http_post(async.value(), url("/held")));
      co_return sent ? std::string("replied") : sent.error().message;
    }());
  });
  auto blocking_send = std::async(std::launch::async, [&] {
    return platform::blocking_http_send(blocking.value(), platform::blocking_http_request("HEAD", url("/held")), 20s);
  });
  ASSERT_EQ(service.wait_for_requests(2, "/held"), 2u);
  EXPECT_EQ(engine_threads(), threads_before + 1);  // many clients, one thread

  engine.value()->stop();
  EXPECT_EQ(engine_threads(), threads_before);
  EXPECT_EQ(async_send.get(), "http client closed");
  auto blocking_result = blocking_send.get();
  ASSERT_FALSE(blocking_result.ok());
  EXPECT_EQ(blocking_result.error().message, "http client closed");

  // A client that outlives its engine fails at once, in both forms.
  engine.value().reset();
  EXPECT_FALSE(post(async.value(), url("/held")).error.empty());
  EXPECT_FALSE(
      platform::blocking_http_send(blocking.value(), platform::blocking_http_request("HEAD", url("/held")), 20s).ok());
  EXPECT_EQ(service.requests("/held").size(), 2u);
}

// The service keeps these replies back until release(): the head of /held-head, the body of
// /held-body.
void route_held(TestService& service, const std::string& head_method) {
  ServiceReply held_head;
  held_head.hold = true;
  service.route(head_method, "/held-head", held_head);
  ServiceReply held_body;
  held_body.body = "0123456789";
  held_body.body_hold = true;
  service.route("GET", "/held-body", held_body);
}

Result<std::size_t> read_some(const platform::BlockingHttpResponse& response) {
  std::vector<std::uint8_t> piece(100);
  return platform::blocking_http_read(response, piece);
}

// Tasks of two run times await exchanges of one engine; the run time that goes first ends
// only its own task, and the engine's thread, which lets go of that task's exchange
// afterwards, touches nothing of it.
TEST_F(HttpClientTest, OneEngineServesTwoRunTimesAndEndingOneLeavesTheOther) {
  route_held(service, "POST");
  auto client = async_client(60s);
  auto other = std::make_unique<platform::Runtime>();
  std::promise<std::string> kept, ended;
  auto send = [&](std::promise<std::string>& result) {
    return [&]() -> platform::Task<void> {
      struct Report {  // a cancelled task unwinds past the end of its body
        std::promise<std::string>& to;
        std::string what = "cancelled";
        ~Report() { to.set_value(what); }
      } report{result};
      auto sent = co_await platform::http_send(client, platform::http_post(client, url("/held-head")));
      report.what = sent ? std::to_string(platform::http_response_head(sent.value()).status) : sent.error().message;
    };
  };
  ASSERT_TRUE(runtime_.detach(send(kept)));
  ASSERT_TRUE(other->detach(send(ended)));
  ASSERT_EQ(service.wait_held(2), 2u);

  other.reset();
  EXPECT_EQ(ended.get_future().get(), "cancelled");
  service.release();
  auto status = kept.get_future();
  ASSERT_EQ(status.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(status.get(), "200");
  service.route("POST", "/after", ServiceReply{});
  EXPECT_EQ(post(client, url("/after")).status, 200);  // the engine goes on
}

// ---- blocking form ----

class BlockingHttpTest : public HttpClientTest {
 protected:
  platform::BlockingHttpClient client() {
    auto c = platform::blocking_http_client_build(*engine_, HttpClientOptions{});
    EXPECT_TRUE(c.ok());
    return c.value();
  }
  static Result<platform::BlockingHttpResponse> ranged_get(const platform::BlockingHttpClient& c,
                                                           const std::string& url, std::uint64_t first,
                                                           std::uint64_t last,
                                                           std::chrono::milliseconds timeout = 10s) {
    auto request = platform::blocking_http_request("GET", url);
    platform::blocking_http_set_header(request, "Range",
                                       "bytes=" + std::to_string(first) + "-" + std::to_string(last));
    return platform::blocking_http_send(c, std::move(request), timeout);
  }
  static std::string read_to_end(const platform::BlockingHttpResponse& r) {
    std::string out;
    std::vector<std::uint8_t> piece(65536);
    for (;;) {
      auto n = platform::blocking_http_read(r, piece);
      if (!n || n.value() == 0) return out;
      out.append(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n.value()));
    }
  }
};

TEST_F(BlockingHttpTest, HeadAndRangedReadsOfAVideoStream) {
  const std::string token(40, 'v');
  ServiceReply video;
  video.body_size = 10'485'760;
  service.video_stream(token, video);
  auto c = client();
  auto head = platform::blocking_http_send(
      c, platform::blocking_http_request("HEAD", url(TestService::video_stream_path(token))), 10s);
  ASSERT_TRUE(head.ok()) << head.error().message;
  EXPECT_EQ(platform::blocking_http_head(head.value()).status, 200);
  EXPECT_EQ(platform::http_header_text(platform::blocking_http_head(head.value()), "content-length"), "10485760");

  auto range = ranged_get(c, url(TestService::video_stream_path(token)), 1'048'576, 5'242'879);
  ASSERT_TRUE(range.ok()) << range.error().message;
  EXPECT_EQ(platform::blocking_http_head(range.value()).status, 206);
  EXPECT_EQ(platform::http_header_text(platform::blocking_http_head(range.value()), "content-range"),
            "bytes 1048576-5242879/10485760");
  EXPECT_EQ(platform::blocking_http_content_length(range.value()), 4'194'304u);
  EXPECT_EQ(read_to_end(range.value()), TestService::pattern(1'048'576, 4'194'304));
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("range"), "bytes=1048576-5242879");
  EXPECT_EQ(requests[1].header("user-agent"), std::nullopt);
}

TEST_F(BlockingHttpTest, FollowsNoRedirect) {
  ServiceReply moved;
  moved.redirect = "/elsewhere";
  service.route("HEAD", "/v", moved);
  auto head = platform::blocking_http_send(client(), platform::blocking_http_request("HEAD", url("/v")), 10s);
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(platform::blocking_http_head(head.value()).status, 302);
  EXPECT_EQ(service.requests("/elsewhere").size(), 0u);
}

// A HEAD reply has no body, so whatever its Content-Length says, the caller gets the status
// and the raw header; and the connection serves the next request.
TEST_F(BlockingHttpTest, HeadRepliesKeepAnyContentLengthText) {
  auto c = client();
  for (const char* length : {"abc", "-5", "", "+", "-", "+1024", "18446744073709551616"}) {
    SCOPED_TRACE(std::string("length '") + length + "'");
    ServiceReply odd;
    odd.status = 403;
    odd.headers = {{"x-emberquaint-video-error", "view_limit"}};
    odd.content_length = length;
    odd.body = "";
    service.route("HEAD", "/odd", odd);
    auto head = platform::blocking_http_send(c, platform::blocking_http_request("HEAD", url("/odd")), 10s);
    ASSERT_TRUE(head.ok()) << head.error().message;
    const auto& h = platform::blocking_http_head(head.value());
    EXPECT_EQ(h.status, 403);
    EXPECT_EQ(platform::http_header_text(h, "content-length"), length);
    EXPECT_EQ(platform::http_header_text(h, "x-emberquaint-video-error"), "view_limit");
    auto next = ranged_get(c, url("/plain-after-head"), 0, 0);
    ASSERT_TRUE(next.ok()) << next.error().message;
    EXPECT_EQ(platform::blocking_http_head(next.value()).status, 404);
  }
}

TEST_F(BlockingHttpTest, TimeoutCoversTheWholeExchange) {
  ServiceReply slow_head;
  slow_head.delay_ms = 3000;
  service.route("GET", "/slow-head", slow_head);
  ServiceReply slow_body;
  slow_body.body_size = 100'000;
  slow_body.chunk_size = 10'000;
  slow_body.chunk_delay_ms = 400;
  service.route("GET", "/slow-body", slow_body);
  auto c = client();
  EXPECT_FALSE(platform::blocking_http_send(c, platform::blocking_http_request("GET", url("/slow-head")), 1s).ok());
  auto body = platform::blocking_http_send(c, platform::blocking_http_request("GET", url("/slow-body")), 1500ms);
  ASSERT_TRUE(body.ok());
  std::vector<std::uint8_t> piece(65536);
  bool failed = false;
  for (int i = 0; i < 100 && !failed; ++i) {
    auto n = platform::blocking_http_read(body.value(), piece);
    failed = !n.ok();
    if (n.ok() && n.value() == 0) break;
  }
  EXPECT_TRUE(failed);
}

TEST_F(BlockingHttpTest, AnUnreadResponseDoesNotHoldUpTheClientsNextRequest) {
  const std::string token(64, 'w');
  ServiceReply video;
  video.body_size = 64'000'000;
  service.video_stream(token, video);
  auto c = client();
  // A big range stays open and unread (the buffer fills and the transfer pauses) ...
  auto open = ranged_get(c, url(TestService::video_stream_path(token)), 0, 63'999'999);
  ASSERT_TRUE(open.ok());
  std::vector<std::uint8_t> piece(65536);
  ASSERT_TRUE(platform::blocking_http_read(open.value(), piece).ok());
  // ... while a HEAD on the same client is answered (the re-authorisation case).
  auto head = platform::blocking_http_send(
      c, platform::blocking_http_request("HEAD", url(TestService::video_stream_path(token))), 5s);
  EXPECT_TRUE(head.ok());
  // Dropping the open response mid-body ends it; the client goes on working.
  open = make_error("dropped");
  auto next = ranged_get(c, url(TestService::video_stream_path(token)), 100, 199);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(read_to_end(next.value()), TestService::pattern(100, 100));
}

TEST_F(BlockingHttpTest, AbortEndsTheClientsExchangesAtOnceAndEveryLaterSendButNoOtherClients) {
  route_held(service, "HEAD");
  auto aborted = client();
  auto other = client();
  auto body = platform::blocking_http_send(aborted, platform::blocking_http_request("GET", url("/held-body")), 60s);
  auto other_body = platform::blocking_http_send(other, platform::blocking_http_request("GET", url("/held-body")), 60s);
  ASSERT_TRUE(body.ok() && other_body.ok());
  auto blocked_read = std::async(std::launch::async, [&] { return read_some(body.value()); });
  auto blocked_send = std::async(std::launch::async, [&] {
    return platform::blocking_http_send(aborted, platform::blocking_http_request("HEAD", url("/held-head")), 60s);
  });
  ASSERT_EQ(service.wait_held(3), 3u);

  platform::blocking_http_abort(aborted);
  ASSERT_EQ(blocked_read.wait_for(10s), std::future_status::ready);
  auto read = blocked_read.get();
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message, "cancelled");
  ASSERT_EQ(blocked_send.wait_for(10s), std::future_status::ready);
  auto sent = blocked_send.get();
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().message, "cancelled");

  // Later sends fail without reaching the service; the other client reads its whole body.
  const auto requests_before = service.requests().size();
  auto later = platform::blocking_http_send(aborted, platform::blocking_http_request("GET", url("/held-body")), 60s);
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().message, "cancelled");
  service.release();
  EXPECT_EQ(read_to_end(other_body.value()), "0123456789");
  EXPECT_EQ(service.requests().size(), requests_before);
}

// True when libcurl watches no socket of the multi handle, which leaves out the socket of a
// paused transfer.
bool watches_no_socket(CURLM* multi) {
  fd_set read, write, error;
  FD_ZERO(&read);
  FD_ZERO(&write);
  FD_ZERO(&error);
  int max_fd = -1;
  return curl_multi_fdset(multi, &read, &write, &error, &max_fd) == CURLM_OK && max_fd == -1;
}

// An engine whose libcurl calls fail on cue: the poll, the transfer step or the unpause. Once
// watch_for_pause is set, it also tells when the loop first waits on no socket: with a
// transfer under way, that one has paused.
struct FailingCurl {
  std::atomic<bool> poll{false}, perform{false}, pause{false};
  std::atomic<bool> watch_for_pause{false};
  std::promise<void> paused;
  std::unique_ptr<platform::HttpEngine> engine() {
    platform::HttpEngineCurlCalls calls;
    calls.poll = [this, real = calls.poll](CURLM* m, int ms) {
      if (poll) return CURLM_UNRECOVERABLE_POLL;
      if (watch_for_pause && watches_no_socket(m)) {
        watch_for_pause = false;
        paused.set_value();
      }
      return real(m, ms);
    };
    calls.perform = [this](CURLM* m, int* running) {
      return perform ? CURLM_OUT_OF_MEMORY : curl_multi_perform(m, running);
    };
    calls.pause = [this](CURL* e, int mask) { return pause ? CURLE_SEND_ERROR : curl_easy_pause(e, mask); };
    return platform::HttpEngine::start(std::make_shared<platform::HttpEngine::Impl>(std::move(calls))).value();
  }
};

// Before, the loop went on as if the call had worked: a failing poll spun, a failed unpause
// left its transfer paused, and the exchange waited out its whole time limit.
TEST_F(BlockingHttpTest, AFailingPollOrTransferStepEndsTheExchangesInFlightAndTheEngineRecovers) {
  route_held(service, "GET");
  ServiceReply plain;
  plain.body = "fine";
  service.route("GET", "/plain", plain);
  for (auto step : {&FailingCurl::poll, &FailingCurl::perform}) {
    SCOPED_TRACE(step == &FailingCurl::poll ? "poll" : "perform");
    FailingCurl curl;
    auto engine = curl.engine();
    auto c = platform::blocking_http_client_build(*engine, HttpClientOptions{}).value();
    auto blocked = std::async(std::launch::async, [&] {
      return platform::blocking_http_send(c, platform::blocking_http_request("GET", url("/held-head")), 60s);
    });
    ASSERT_EQ(service.wait_held(1), 1u);
    curl.*step = true;
    ASSERT_EQ(blocked.wait_for(20s), std::future_status::ready);
    auto sent = blocked.get();
    ASSERT_FALSE(sent.ok());
    EXPECT_NE(sent.error().message.find(step == &FailingCurl::poll ? "poll failed" : "perform failed"),
              std::string::npos)
        << sent.error().message;
    curl.*step = false;
    service.release();
    auto next = platform::blocking_http_send(c, platform::blocking_http_request("GET", url("/plain")), 10s);
    ASSERT_TRUE(next.ok()) << next.error().message;
    EXPECT_EQ(read_to_end(next.value()), "fine");
  }
}

// libcurl is loaded by the engine's thread for its first request, not when the engine
// starts; an engine that cannot load it fails every send with the reason, and still stops.
TEST_F(BlockingHttpTest, TheEngineLoadsLibcurlForItsFirstRequestAndFailsSendsWhenItCannot) {
  ServiceReply plain;
  plain.body = "fine";
  service.route("GET", "/plain", plain);
  struct Case {
    const char* name;
    bool loads;
    int sends;
  };
  for (const Case& c : {Case{"no request", true, 0}, Case{"two requests", true, 2}, Case{"no libcurl", false, 2}}) {
    SCOPED_TRACE(c.name);
    std::atomic<int> loads{0};
    platform::HttpEngineCurlCalls calls;
    calls.load = [&, real = calls.load]() -> eq::Status {
      ++loads;
      if (!c.loads) return make_error("http client: no libcurl here");
      return real();
    };
    auto engine = platform::HttpEngine::start(std::make_shared<platform::HttpEngine::Impl>(std::move(calls))).value();
    auto client = platform::blocking_http_client_build(*engine, HttpClientOptions{}).value();
    for (int i = 0; i < c.sends; ++i) {
      auto sent = platform::blocking_http_send(client, platform::blocking_http_request("GET", url("/plain")), 10s);
      if (c.loads) {
        ASSERT_TRUE(sent.ok()) << sent.error().message;
        EXPECT_EQ(read_to_end(sent.value()), "fine");
      } else {
        ASSERT_FALSE(sent.ok());
        EXPECT_EQ(sent.error().message, "http client: no libcurl here");
      }
    }
    engine->stop();
    EXPECT_EQ(loads.load(), c.sends > 0 ? 1 : 0);
  }
}

// Nothing is read until the transfer has paused with its buffer full; only then does the
// reader drain it and ask for the unpause that fails. A reader that kept up with the link
// would never let the transfer pause, so the test waits for the pause itself rather than
// count on the reader being the slower of the two.
TEST_F(BlockingHttpTest, AFailedUnpauseEndsItsExchangeAfterTheBytesThatCame) {
  struct Case {
    const char* name;
    ServiceReply reply;
  };
  ServiceReply fast;
  fast.body_size = 8'000'000;  // far more than the engine buffers before it pauses
  ServiceReply slow = fast;    // a dripping link, slower than the reader
  slow.chunk_size = 8'192;
  slow.chunk_delay_ms = 1;
  for (const Case& c : {Case{"a fast link", fast}, Case{"a link slower than the reader", slow}}) {
    SCOPED_TRACE(c.name);
    service.route("GET", "/big", c.reply);
    FailingCurl curl;
    curl.pause = true;
    auto engine = curl.engine();
    auto client = platform::blocking_http_client_build(*engine, HttpClientOptions{}).value();
    auto body = platform::blocking_http_send(client, platform::blocking_http_request("GET", url("/big")), 60s);
    ASSERT_TRUE(body.ok()) << body.error().message;
    // The head has come, so the transfer is under way until it pauses.
    curl.watch_for_pause = true;
    ASSERT_EQ(curl.paused.get_future().wait_for(20s), std::future_status::ready) << "the transfer never paused";
    auto read = std::async(std::launch::async, [&]() -> std::pair<std::size_t, std::string> {
      std::vector<std::uint8_t> piece(65536);
      std::size_t total = 0;
      for (;;) {
        auto n = platform::blocking_http_read(body.value(), piece);
        if (!n) return {total, n.error().message};
        if (n.value() == 0) return {total, ""};
        total += n.value();
      }
    });
    ASSERT_EQ(read.wait_for(20s), std::future_status::ready);
    auto [total, error] = read.get();
    // What came is what the transfer took in before it paused: at least its whole buffer
    // bound of 2 MiB (a smaller bound paused a fast download about once a MiB), and never the
    // whole body.
    EXPECT_GE(total, 2u << 20);
    EXPECT_LT(total, 8'000'000u);
    EXPECT_NE(error.find("cannot resume"), std::string::npos) << error;
  }
}

TEST_F(BlockingHttpTest, DeclaredLengthIsKnownOnlyForAPlainContentLength) {
  ServiceReply chunked;
  chunked.body = "abc";
  chunked.chunked = true;
  service.route("GET", "/chunked", chunked);
  ServiceReply plain;
  plain.body = "abcd";
  service.route("GET", "/plain", plain);
  auto c = client();
  auto a = platform::blocking_http_send(c, platform::blocking_http_request("GET", url("/chunked")), 10s);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(platform::blocking_http_content_length(a.value()), std::nullopt);
  EXPECT_EQ(read_to_end(a.value()), "abc");
  auto b = platform::blocking_http_send(c, platform::blocking_http_request("GET", url("/plain")), 10s);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(platform::blocking_http_content_length(b.value()), 4u);
}

// Lent storage: the body lands in it in order, whatever the storage's size against the
// body, the pace of the body, what the client held before the lend and whether it was lent
// with the request; the rest of the body is read after it, and the end is reported once
// nothing more will land.
TEST_F(BlockingHttpTest, ALentStorageTakesTheBodyInOrderAndReadsGoOnAfterIt) {
  struct Case {
    const char* name;
    ServiceReply reply;
    std::size_t read_before;  // bytes read with blocking_http_read before the lend
    std::size_t storage;
    bool with_request = false;  // lent by blocking_http_send_into
  };
  auto reply = [](std::uint64_t size, std::uint64_t chunk = 0, int delay_ms = 0) {
    ServiceReply r;
    r.body_size = size;
    if (chunk > 0) r.chunk_size = chunk;
    r.chunk_delay_ms = delay_ms;
    return r;
  };
  const std::vector<Case> cases = {
      {"the whole body", reply(3'000'000), 0, 3'000'000},
      // Waits for every piece, so bytes land while a reader waits.
      {"a slow body", reply(200'000, 10'000, 10), 0, 200'000},
      // Most of the body comes after the storage is full: queued, and past the pause bound.
      {"far more body than storage", reply(8'000'000), 0, 1'000'000},
      // The client already holds bytes: the storage starts inside its first chunk.
      {"a small storage after a read", reply(3'000'000), 1, 10},
      {"after a read, in small pieces", reply(300'000, 1'000, 1), 4'097, 100'000},
      {"with the request", reply(3'000'000), 0, 3'000'000, true},
      {"with the request, a slow body", reply(200'000, 10'000, 10), 0, 200'000, true},
      {"with the request, far more body than storage", reply(8'000'000), 0, 1'000'000, true},
      {"with the request, a tiny storage", reply(300'000), 0, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t size = *c.reply.body_size;
    service.route("GET", "/lent", c.reply);
    std::vector<std::uint8_t> storage(c.storage);
    auto request = platform::blocking_http_request("GET", url("/lent"));
    auto response = c.with_request ? platform::blocking_http_send_into(client(), std::move(request), 20s, storage)
                                   : platform::blocking_http_send(client(), std::move(request), 20s);
    ASSERT_TRUE(response.ok()) << response.error().message;
    std::string body;
    std::vector<std::uint8_t> piece(c.read_before);
    while (body.size() < c.read_before) {
      auto n = platform::blocking_http_read(response.value(), std::span(piece).first(c.read_before - body.size()));
      ASSERT_TRUE(n.ok() && n.value() > 0);
      body.append(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n.value()));
    }

    if (!c.with_request) platform::blocking_http_lend(response.value(), storage);
    std::size_t have = platform::blocking_http_landed(response.value());
    for (;;) {
      auto landed = platform::blocking_http_wait_landed(response.value(), have);
      ASSERT_TRUE(landed.ok()) << landed.error().message;
      ASSERT_GE(landed.value(), have) << "landed bytes are never taken back";
      if (landed.value() == have) break;
      have = landed.value();
    }
    EXPECT_EQ(have, std::min<std::size_t>(c.storage, size - c.read_before)) << "the storage is filled";
    body.append(storage.begin(), storage.begin() + static_cast<std::ptrdiff_t>(have));
    body += read_to_end(response.value());
    ASSERT_EQ(body.size(), size);
    EXPECT_TRUE(body == TestService::pattern(0, size)) << "every byte once, in order";
  }
}

// A body that breaks off or an abort while the body lands in the storage: the bytes that
// landed are answered first, then the failure, and the storage holds exactly those bytes.
TEST_F(BlockingHttpTest, ALentStorageKeepsWhatLandedBeforeAFailure) {
  ServiceReply broken;
  broken.body_size = 3'000'000;
  broken.chunk_size = 10'000;
  broken.break_after = 100'000;
  service.route("GET", "/broken", broken);
  ServiceReply dripping;
  dripping.body_size = 3'000'000;
  dripping.chunk_size = 10'000;
  dripping.chunk_delay_ms = 20;
  service.route("GET", "/dripping", dripping);
  struct Case {
    const char* path;
    bool abort;
    bool with_request;  // lent by blocking_http_send_into
  };
  for (const Case& c : {Case{"/broken", false, false}, Case{"/dripping", true, false}, Case{"/broken", false, true},
                        Case{"/dripping", true, true}}) {
    SCOPED_TRACE(std::string(c.path) + (c.with_request ? ", lent with the request" : ""));
    auto own = client();
    std::vector<std::uint8_t> storage(3'000'000, 0xEE);
    auto request = platform::blocking_http_request("GET", url(c.path));
    auto response = c.with_request ? platform::blocking_http_send_into(own, std::move(request), 20s, storage)
                                   : platform::blocking_http_send(own, std::move(request), 20s);
    ASSERT_TRUE(response.ok()) << response.error().message;
    if (!c.with_request) platform::blocking_http_lend(response.value(), storage);
    std::size_t have = 0;
    Result<std::size_t> landed = have;
    while ((landed = platform::blocking_http_wait_landed(response.value(), have)) && landed.value() > have) {
      have = landed.value();
      if (c.abort && have >= 30'000) platform::blocking_http_abort(own);
    }
    ASSERT_FALSE(landed.ok()) << "a failure, not the end of the body";
    if (c.abort) {
      EXPECT_EQ(landed.error().message, "cancelled");
    } else {
      EXPECT_EQ(have, 100'000u) << "every byte before the break";
    }
    EXPECT_GT(have, 0u);
    EXPECT_TRUE(std::string(storage.begin(), storage.begin() + static_cast<std::ptrdiff_t>(have)) ==
                TestService::pattern(0, have));
    response = make_error("dropped");  // takes the storage back
    EXPECT_TRUE(std::all_of(storage.begin() + static_cast<std::ptrdiff_t>(have), storage.end(),
                            [](std::uint8_t b) { return b == 0xEE; }))
        << "nothing was written past the bytes answered";
  }
}

}  // namespace
}  // namespace eq
