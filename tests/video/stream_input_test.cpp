// The input callbacks against the loopback service: the ranged-read protocol, its checks of
// every reply, and liveness.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "allocation_fault.h"
#include "config/app_config.h"
#include "native_video/frame_output.h"
#include "native_video/media_source.h"
#include "native_video/stream_input.h"
#include "native_video/video_session_state.h"
#include "platform/http.h"
#include "video_test_support.h"

namespace {

using eq::test::ServiceReply;
using eq::test::TestService;
using eq::video::MediaSource;

class StreamInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new TestService();
    service_->start();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    service_->reset();
    use_timings({});
  }
  // A fresh session with these timings for the sources built from now on; earlier sessions
  // stay until the test ends, as their sources refer to them.
  void use_timings(eq::video::VideoTimings timings) {
    sessions_.push_back(std::make_unique<eq::video::VideoSessionState>(
        eq::video::VideoOptions{eq::config::service_origin(), timings, engine_.get()}));
  }
  // A request limit and a liveness of ten minutes, far beyond any test's bound, so that only
  // the cut on a session's end lets a waiting read go; answers the timings in use.
  eq::video::VideoTimings use_timings_only_a_cut_ends() {
    eq::video::VideoTimings slow;
    slow.stream_timeout = std::chrono::minutes(10);
    slow.liveness = std::chrono::minutes(10);
    use_timings(slow);
    return slow;
  }
  eq::video::VideoSessionState& session() { return *sessions_.back(); }
  // Before the sessions: their sources' clients run on it until the sessions are gone.
  std::unique_ptr<eq::platform::HttpEngine> engine_ = eq::platform::HttpEngine::start().value();
  std::vector<std::unique_ptr<eq::video::VideoSessionState>> sessions_;


  // A 3 MB stream for `name` whose reply head (or, with `body_held`, body) the service holds
  // until it is reset or released, with a source for it; a held reply left by an earlier
  // case is let go first.
  std::unique_ptr<MediaSource> source_with_held_reply(const std::string& name, bool body_held = false) {
    service_->reset();
    const auto token = eq::video_test::token(name);
    ServiceReply reply;
    reply.body_size = 3000000;
    reply.hold = !body_held;
    reply.body_hold = body_held;
    service_->video_stream(token, reply);
    return source_for(token, 3000000);
  }

  // A source for `token` as the open task builds it.
  std::unique_ptr<MediaSource> source_for(const std::string& token, std::uint64_t size,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    eq::platform::HttpClientOptions options;
    options.total_timeout = timeout;
    auto client = eq::platform::blocking_http_client_build(*engine_, options);
    EXPECT_TRUE(client);
    auto url = eq::video::build_stream_url(eq::config::service_origin(), token);
    EXPECT_TRUE(url);
    return std::make_unique<MediaSource>(session(), url.value(), client.value(), session().generation(), size);
  }

  std::vector<std::string> ranges_sent(const std::string& token) {
    std::vector<std::string> out;
    for (const auto& r : service_->requests(TestService::video_stream_path(token))) {
      EXPECT_EQ(r.method, "GET");
      EXPECT_FALSE(r.header("authorization")) << "the token in the path is the only credential";
      EXPECT_FALSE(r.header("cookie"));
      EXPECT_FALSE(r.header("user-agent"));
      out.push_back(r.header("range").value_or("<none>"));
    }
    return out;
  }

  static ssize_t read(MediaSource& s, std::vector<unsigned char>& out, std::size_t capacity) {
    std::vector<unsigned char> buf(capacity);
    ssize_t n = eq::video::media_read_cb(&s, capacity ? buf.data() : reinterpret_cast<unsigned char*>(&s), capacity);
    if (n > 0) out.insert(out.end(), buf.begin(), buf.begin() + n);
    return n;
  }

  static TestService* service_;
};

TestService* StreamInput::service_ = nullptr;

TEST_F(StreamInput, SequentialReadFetchesOneMebibyteThenFourMebibyteRanges) {
  const std::uint64_t size = 10485760;
  const auto token = eq::video_test::token("seq");
  ServiceReply reply;
  reply.body_size = size;
  service_->video_stream(token, reply);
  auto source = source_for(token, size);

  void* per_stream = nullptr;
  std::uint64_t announced = 0;
  ASSERT_EQ(eq::video::media_open_cb(source.get(), &per_stream, &announced), 0);
  EXPECT_EQ(per_stream, source.get());
  EXPECT_EQ(announced, size);

  std::vector<unsigned char> got;
  got.reserve(size);
  ssize_t n = 0;
  int calls = 0;
  while ((n = read(*source, got, 300000)) > 0) {
    ASSERT_LE(n, 65536) << "at most one 64 KiB piece from the network per call";
    ++calls;
  }
  EXPECT_EQ(n, 0) << "the end of the stream";
  ASSERT_EQ(got.size(), size);
  EXPECT_TRUE(std::string(got.begin(), got.end()) == TestService::pattern(0, size)) << "bytes arrive in order";
  EXPECT_EQ(ranges_sent(token), (std::vector<std::string>{"bytes=0-1048575", "bytes=1048576-5242879",
                                                          "bytes=5242880-9437183", "bytes=9437184-10485759"}));
  EXPECT_TRUE(source->active.load());
}

// The client writes each range ahead of the reads; whatever the caller's capacity and the
// body's pace, each call hands over at most one piece, in order, and a range's end leads
// into the next range.
TEST_F(StreamInput, PiecesOfAnySizeComeInOrderAcrossRanges) {
  const std::uint64_t size = 1048576 + 300003;
  struct Case {
    std::size_t capacity;
    bool slow;
  };
  for (const Case& c : {Case{1000, false}, Case{65537, false}, Case{300000, false}, Case{1000, true},
                        Case{300000, true}}) {
    SCOPED_TRACE("capacity " + std::to_string(c.capacity) + (c.slow ? ", slow body" : ""));
    const auto token = eq::video_test::token("pieces-" + std::to_string(c.capacity) + (c.slow ? "-slow" : ""));
    ServiceReply reply;
    reply.body_size = size;
    if (c.slow) {
      reply.chunk_size = 50000;
      reply.chunk_delay_ms = 2;
    }
    service_->video_stream(token, reply);
    auto source = source_for(token, size);
    std::vector<unsigned char> got;
    got.reserve(size);
    ssize_t n = 0;
    while ((n = read(*source, got, c.capacity)) > 0)
      ASSERT_LE(static_cast<std::size_t>(n), std::min<std::size_t>(c.capacity, 65536));
    EXPECT_EQ(n, 0);
    ASSERT_EQ(got.size(), size);
    EXPECT_TRUE(std::string(got.begin(), got.end()) == TestService::pattern(0, size));
    EXPECT_EQ(ranges_sent(token), (std::vector<std::string>{"bytes=0-1048575", "bytes=1048576-1348578"}));
    EXPECT_TRUE(source->active.load());
  }
}

TEST_F(StreamInput, ShortStreamAsksForExactlyItsBytes) {
  const auto token = eq::video_test::token("short");
  ServiceReply reply;
  reply.body_size = 500;
  service_->video_stream(token, reply);
  auto source = source_for(token, 500);
  std::vector<unsigned char> got;
  while (read(*source, got, 4096) > 0) {
  }
  EXPECT_EQ(got.size(), 500u);
  EXPECT_EQ(ranges_sent(token), std::vector<std::string>{"bytes=0-499"});
}

// Every reply that is not exactly the range asked for ends the session for good.
TEST_F(StreamInput, AnyWrongReplyEndsTheSession) {
  const std::uint64_t size = 3000000;
  struct Case {
    const char* name;
    ServiceReply reply;
  };
  std::vector<Case> cases;
  {
    ServiceReply r;
    r.ignore_range = true;  // 200 with the whole body
    cases.push_back({"whole_body", r});
  }
  {
    ServiceReply r;
    r.content_range = "bytes 0-1048575/3000001";
    cases.push_back({"other_total", r});
  }
  {
    ServiceReply r;
    r.content_range = "bytes 0-1048575/*";
    cases.push_back({"unknown_total", r});
  }
  {
    ServiceReply r;
    r.content_range = "bytes  0-1048575/3000000";
    cases.push_back({"extra_blank", r});
  }
  {
    ServiceReply r;
    r.content_range = "bytes 0-1048575/3000000\xC3\xA9";
    cases.push_back({"non_ascii", r});
  }
  {
    ServiceReply r;
    r.status = 200;
    cases.push_back({"status_200_with_range", r});
  }
  {
    ServiceReply r;
    r.status = 500;
    cases.push_back({"server_error", r});
  }
  {
    ServiceReply r;
    r.content_length = "1048575";
    r.close = true;
    cases.push_back({"short_length", r});
  }
  {
    ServiceReply r;
    r.chunked = true;
    cases.push_back({"no_length", r});
  }
  {
    ServiceReply r;
    r.break_after = 100000;
    cases.push_back({"body_cut", r});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto token = eq::video_test::token(c.name);
    c.reply.body_size = size;
    service_->video_stream(token, c.reply);
    auto source = source_for(token, size);
    std::vector<unsigned char> got;
    ssize_t n = 0;
    for (int i = 0; i < 100 && (n = read(*source, got, 65536)) > 0; ++i) {
    }
    EXPECT_EQ(n, -1);
    EXPECT_FALSE(source->active.load());
    EXPECT_LT(got.size(), 1048576u);
    const auto sent = ranges_sent(token).size();
    EXPECT_EQ(read(*source, got, 65536), -1);
    EXPECT_EQ(ranges_sent(token).size(), sent) << "a dead session sends nothing more";
  }
}

TEST_F(StreamInput, SeeksInsideTheBufferAreFreeAndOthersStartANewRange) {
  const std::uint64_t size = 8000000;
  const auto token = eq::video_test::token("seek");
  ServiceReply reply;
  reply.body_size = size;
  service_->video_stream(token, reply);
  auto source = source_for(token, size);

  std::vector<unsigned char> got;
  while (got.size() < 262144) ASSERT_GT(read(*source, got, 65536), 0);
  ASSERT_EQ(ranges_sent(token).size(), 1u);

  // Backwards inside the buffer: served from memory.
  ASSERT_EQ(eq::video::media_seek_cb(source.get(), 1000), 0);
  std::vector<unsigned char> again;
  ASSERT_EQ(read(*source, again, 5000), 5000);
  EXPECT_TRUE(std::string(again.begin(), again.end()) == TestService::pattern(1000, 5000));
  EXPECT_EQ(ranges_sent(token).size(), 1u);

  // Forward past the buffered bytes, still inside the range: a new range from there.
  ASSERT_EQ(eq::video::media_seek_cb(source.get(), 600000), 0);
  std::vector<unsigned char> ahead;
  ASSERT_GT(read(*source, ahead, 4096), 0);
  EXPECT_TRUE(std::string(ahead.begin(), ahead.end()) == TestService::pattern(600000, ahead.size()));
  EXPECT_EQ(ranges_sent(token), (std::vector<std::string>{"bytes=0-1048575", "bytes=600000-4794303"}));

  // Near the end the range is cut at the last byte.
  ASSERT_EQ(eq::video::media_seek_cb(source.get(), size - 10), 0);
  std::vector<unsigned char> tail;
  EXPECT_EQ(read(*source, tail, 4096), 10);
  EXPECT_EQ(ranges_sent(token).back(), "bytes=7999990-7999999");

  // Exactly the end is a valid seek; the read then reports the end. Past it is refused.
  EXPECT_EQ(eq::video::media_seek_cb(source.get(), size), 0);
  EXPECT_EQ(read(*source, tail, 4096), 0);
  EXPECT_EQ(eq::video::media_seek_cb(source.get(), size + 1), -1);
  EXPECT_EQ(read(*source, tail, 0), 0) << "a capacity of 0 reads nothing";
  EXPECT_EQ(eq::video::media_read_cb(source.get(), nullptr, 10), -1);
  EXPECT_TRUE(source->active.load());
}

TEST_F(StreamInput, AnOldRangeIsAbandonedAndRequestedAfresh) {
  use_timings(eq::video_test::timings(std::chrono::seconds(15), std::chrono::seconds(12),
                                      std::chrono::milliseconds(300)));
  const std::uint64_t size = 3000000;
  const auto token = eq::video_test::token("reuse");
  ServiceReply reply;
  reply.body_size = size;
  service_->video_stream(token, reply);
  auto source = source_for(token, size);

  std::vector<unsigned char> got;
  while (got.size() < 131072) ASSERT_GT(read(*source, got, 65536), 0);  // a young range is read on
  EXPECT_EQ(ranges_sent(token).size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  const std::size_t position = got.size();
  ASSERT_GT(read(*source, got, 65536), 0);
  EXPECT_EQ(ranges_sent(token),
            (std::vector<std::string>{"bytes=0-1048575", "bytes=" + std::to_string(position) + "-2999999"}))
      << "a range not read to its end within the reuse time is requested again from the current position";
  EXPECT_TRUE(std::string(got.begin(), got.end()) == TestService::pattern(0, got.size()));
}

TEST_F(StreamInput, DeadSourcesReadNothing) {
  const auto token = eq::video_test::token("dead");
  ServiceReply reply;
  reply.body_size = 100000;
  service_->video_stream(token, reply);

  auto moved = source_for(token, 100000);
  session().next_generation();
  void* per_stream = nullptr;
  std::uint64_t announced = 0;
  std::vector<unsigned char> got;
  EXPECT_EQ(eq::video::media_open_cb(moved.get(), &per_stream, &announced), -1);
  EXPECT_EQ(read(*moved, got, 4096), -1);
  EXPECT_EQ(eq::video::media_seek_cb(moved.get(), 10), -1);
  EXPECT_TRUE(moved->active.load()) << "a dead source at entry changes nothing";

  use_timings(eq::video_test::timings(std::chrono::milliseconds(200), std::chrono::seconds(12),
                                      std::chrono::seconds(8)));
  auto stale = source_for(token, 100000);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(read(*stale, got, 4096), -1);
  EXPECT_TRUE(ranges_sent(token).empty());
}

// The session ends while a read waits on the network: the read returns at once, long before
// the request's own time limit, delivers nothing, and later reads answer at once without a
// request. A reader left waiting would hold the runtime's input thread, and with it every
// stop of the player. The request limit and the liveness are ten minutes here, far beyond
// the bound, so only the cut on the session's end can let the reader go.
TEST_F(StreamInput, AReadWhoseSessionDiesMidRequestReturns) {
  use_timings_only_a_cut_ends();
  struct Case {
    const char* tag;
    bool head_held;
  };
  const Case cases[] = {
      {"head_never_comes", true},
      {"body_never_comes", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const auto token = eq::video_test::token(std::string("dies-") + c.tag);
    auto source = source_with_held_reply(std::string("dies-") + c.tag, !c.head_held);

    std::vector<unsigned char> got;
    auto reader = std::async(std::launch::async, [&] { return read(*source, got, 65536); });
    ASSERT_EQ(service_->wait_held(1), 1u);
    session().next_generation();  // a close or a newer open
    const bool returned = reader.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!returned) service_->release();  // lets the stuck reader go, so that the test ends
    ASSERT_TRUE(returned) << "the reader is stuck";
    EXPECT_EQ(reader.get(), -1);
    EXPECT_TRUE(got.empty()) << "nothing of a dead session is delivered";
    EXPECT_EQ(read(*source, got, 65536), -1);
    EXPECT_EQ(ranges_sent(token).size(), 1u) << "no request after the session died";
  }
}

// A session may end between a read's liveness check and the start of its network wait, with
// its end's poke already spent: the watch must still cut a wait that begins then, both when
// that wait starts the watch and when the watch is already parked (the first case leaves it
// so: its cut is done before the second wait begins). Reply heads are held, so only the cut
// lets a request go.
TEST_F(StreamInput, AWaitBegunAfterItsSessionEndedIsCut) {
  const eq::video::VideoTimings slow = use_timings_only_a_cut_ends();
  for (const char* tag : {"starts-the-watch", "watch-parked"}) {
    SCOPED_TRACE(tag);
    auto source = source_with_held_reply(std::string("ended-before-wait-") + tag);

    source->active.store(false);  // the end, its poke long gone
    session().read_watch().begin(*source);
    auto request = eq::platform::blocking_http_request("GET", source->url);
    auto sender = std::async(std::launch::async, [&] {
      return eq::platform::blocking_http_send(source->client, std::move(request), slow.stream_timeout);
    });
    const bool returned = sender.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!returned) service_->release();  // lets the stuck request go, so that the test ends
    session().read_watch().end(*source);
    ASSERT_TRUE(returned) << "the wait of an ended session was left to its own limit";
    auto sent = sender.get();
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().message, "cancelled");
  }
}

// A frame callback that fails (here: it runs out of memory) ends the session from the
// runtime's video output thread while a read waits for its reply on the input thread: that
// read is cut at once too, not left to its ten-minute limit. The reply head is held, so the
// read is in its watched wait before the callback runs.
TEST_F(StreamInput, AFrameCallbackFaultCutsAWaitingRead) {
  use_timings_only_a_cut_ends();
  for (const char* callback : {"lock", "display"}) {
    SCOPED_TRACE(callback);
    auto source = source_with_held_reply(std::string("frame-fault-") + callback);
    void* opaque = source.get();
    char chroma[5] = {};
    unsigned width = 64, height = 48, pitches[5] = {}, lines[5] = {};
    ASSERT_EQ(eq::video::video_format_cb(&opaque, chroma, &width, &height, pitches, lines), 1u);
    void* planes[5] = {};
    const bool display = std::string(callback) == "display";
    void* lent = nullptr;  // the picture that the display callback gets
    if (display) {
      lent = eq::video::video_lock_cb(source.get(), planes);
      ASSERT_NE(lent, nullptr);
    }

    std::vector<unsigned char> got;
    auto reader = std::async(std::launch::async, [&] { return read(*source, got, 65536); });
    ASSERT_EQ(service_->wait_held(1), 1u);
    eq::video_test::fail_next_allocation_on_this_thread();
    if (display) {
      eq::video::video_display_cb(source.get(), lent);
    } else {
      EXPECT_EQ(eq::video::video_lock_cb(source.get(), planes), nullptr);
    }
    ASSERT_FALSE(eq::video_test::take_unused_allocation_failure()) << "the callback allocated nothing";
    EXPECT_FALSE(source->active.load()) << "the fault ends the session";
    const bool returned = reader.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!returned) service_->release();  // lets the stuck reader go, so that the test ends
    ASSERT_TRUE(returned) << "the reader waits for its own limit";
    EXPECT_EQ(reader.get(), -1);
    EXPECT_TRUE(got.empty());
  }
}

// A heartbeat that grows old while a read waits ends no session: the read is left to its
// request's own time limit (ten minutes here). The piece that arrives while the heartbeat is
// old is not delivered and its response is dropped, but `active` stays set, so once a
// re-authorisation renews the heartbeat the next read asks for the rest afresh.
TEST_F(StreamInput, AReadOutlivingItsHeartbeatIsLeftToItsOwnLimit) {
  const auto liveness = std::chrono::seconds(2);
  auto timings = eq::video_test::timings(liveness, std::chrono::seconds(12), std::chrono::seconds(8));
  timings.stream_timeout = std::chrono::minutes(10);
  use_timings(timings);
  const std::uint64_t size = 3000000;
  const auto token = eq::video_test::token("outlived");
  ServiceReply reply;
  reply.body_size = size;
  reply.body_hold = true;
  service_->video_stream(token, reply);
  auto source = source_for(token, size);

  std::vector<unsigned char> got;
  auto reader = std::async(std::launch::async, [&] { return read(*source, got, 65536); });
  ASSERT_EQ(service_->wait_held(1), 1u) << "the read was alive when it asked for its range";
  ASSERT_TRUE(eq::video_test::wait_until([&] { return !eq::video::is_source_alive(*source); }));
  // A cut at the liveness deadline would have come by now.
  const bool cut = reader.wait_for(liveness) == std::future_status::ready;
  EXPECT_FALSE(cut) << "the read was cut when its heartbeat grew old";

  ServiceReply plain;
  plain.body_size = size;
  service_->video_stream(token, plain);  // the next range comes at once
  service_->release();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the reader is stuck";
  EXPECT_EQ(reader.get(), -1) << "a piece that arrives after the heartbeat grew old is not delivered";
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(source->active.load()) << "a heartbeat that merely grew old ends no session";

  {
    auto heartbeat = source->heartbeat.mutex.lock();  // as a successful re-authorisation does
    source->heartbeat.value = eq::video::VideoClock::now();
  }
  ASSERT_GT(read(*source, got, 65536), 0);
  EXPECT_TRUE(std::string(got.begin(), got.end()) == TestService::pattern(0, got.size()));
  EXPECT_EQ(ranges_sent(token), (std::vector<std::string>{"bytes=0-1048575", "bytes=0-1048575"}))
      << "the dropped range is asked for afresh";
}

}  // namespace
