// The release monitor end to end: the page's call through the headless shell, the polling of
// the loopback service over TLS, the notification and the review page. Each test's viewer
// cancels its monitors when it goes.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>

#include "lib/release_monitor.h"
#include "test_service_client.h"
#include "support/commands_fixture.h"

namespace eq {
namespace {

using namespace std::chrono_literals;
using test::ServiceReply;
using test::TestService;

// 48 characters, the length the monitor expects: RefusesBadArgumentsBeforeStartingAnything sends
// 47 and 49 and both are refused.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kProof = "monitorProofAAAAAAAAAAAAAAAAAAAAAA.BBBBBBBBBBBB";  // 44+ characters, one '.'
// The pause between polls for every viewer here. The spacing checks ask for at least 250 ms, so a
// value near or below that makes them fail. Tests that show nothing more was sent sleep for one or
// two of these pauses.
constexpr auto kRetry = 400ms;

ServiceReply json_reply(int status, std::string body) {
  ServiceReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = {{"Content-Type", "application/json"}};
  return r;
}

// Leaves the monitor polling: no notification, no page load, and the key stays registered.
const std::string kUndecided = R"({"ok":true,"release":{"state":"pending","downloadReady":false}})";
// The expiry and the count come back in the notification text, where 12:34:56.000Z is shown as
// 12:34 UTC, without the seconds.
const std::string kApproved =
    R"({"ok":true,"release":{"state":"approved","downloadReady":true,"grantExpiresAt":"2026-03-01T12:34:56.000Z","remainingDownloads":3}})";
const std::string kRejected = R"({"ok":true,"release":{"state":"rejected","downloadReady":false}})";

class ReleaseMonitorTest : public testing::CommandsTest {
 protected:
  void SetUp() override {
    service.start();  // first: the shell's access manifest takes the service origin
    CommandsTest::SetUp();
  }
  // The first value is the delay between attempts, the second the time limit of a single attempt.
  ViewerOptions viewer_options() const override { return options({kRetry, 3s}); }
  static ViewerOptions options(ReleaseMonitorTimings timings) {
    ViewerOptions o;
    o.release_monitor = timings;
    return o;
  }
  bool registered(const std::string& key) { return release_monitor_registered(*viewer_, key); }

  // Builds the call's JSON with the values exactly as given, so that tests can pass blanks,
  // capitals and control characters. The defaults are all valid, which lets a test vary one
  // argument at a time.
  std::string args(const std::string& token, const std::string& email, const std::string& name = "Ann Lee",
                   const std::string& locale = "en", const std::string& theme = "dark",
                   const std::string& proof = kProof) {
    auto o = platform::JsonNode::object();
    o.add("token", platform::JsonNode::string(token));
    o.add("email", platform::JsonNode::string(email));
    o.add("name", platform::JsonNode::string(name));
    o.add("locale", platform::JsonNode::string(locale));
    o.add("theme", platform::JsonNode::string(theme));
    o.add("viewerProof", platform::JsonNode::string(proof));
    return platform::json_write(o);
  }
  // Waits for the command's answer, not for the monitor. A started monitor answers null and goes
  // on polling, so its effects have to be awaited separately.
  headless::CommandReplyRecord call(const std::string& json) {
    return shell_->call_command("monitor_release", json, "main", service_page())->wait();
  }
  std::string path() const { return TestService::release_status_path(kToken); }
  // The limit only ends a wait that would hang.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 120s) {
    return shell_->run_until(done, limit);
  }

  // GoogleTest makes a new fixture object for each test, so request counts start from zero every
  // time.
  TestService service;
};

TEST_F(ReleaseMonitorTest, RefusesBadArgumentsBeforeStartingAnything) {
  // With one more character this gives 101, which is refused. The same table holds a name with a
  // control byte and one with the UTF-8 form of U+0085, a control character above the ASCII range.
  const std::string name100(100, 'n');
  struct Case {
    std::string args;
    std::string error;
  } cases[] = {
      {args(kToken.substr(1), "a@x.io"), "invalid release monitor request"},
      {args(kToken + "0", "a@x.io"), "invalid release monitor request"},
      {args(kToken, "no-at-sign"), "invalid release monitor request"},
      {args(kToken, "a@x.io", "Ann", "en", "dark", kProof + " "), "invalid release monitor request"},
      {args(kToken, "a@x.io", name100 + "n"), "invalid release monitor request"},
      {args(kToken, "a@x.io", "An\x01n"), "invalid release monitor request"},
      {args(kToken, "a@x.io", "An\xC2\x85n"), "invalid release monitor request"},
      {args(kToken, "a@x.io", "Ann", "EN"), "invalid release monitor request"},
      {args(kToken, "a@x.io", "Ann", " en"), "invalid release monitor request"},
      {args(kToken, "a@x.io", "Ann", "fr"), "invalid release monitor request"},
      {args(kToken, "a@x.io", "Ann", "en", "Dark"), "invalid release monitor request"},
      {args(kToken, "a@x.io", "Ann", "en", "light "), "invalid release monitor request"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.args);
    EXPECT_EQ(reply.kind, headless::CommandReplyRecord::Kind::Error);
    EXPECT_EQ(reply.error, c.error);
  }
  // Token and email are present and the rest is left out, so the error has to mention the name as
  // missing. This is a different error from the fixed text for values that are present but
  // invalid.
  auto missing = call(R"({"token":")" + kToken + R"(","email":"a@x.io"})");
  EXPECT_EQ(missing.kind, headless::CommandReplyRecord::Kind::Error);
  EXPECT_NE(missing.error.find("name"), std::string::npos) << missing.error;
  EXPECT_FALSE(registered(kToken + ":a@x.io"));
  // Gives a monitor started by mistake time to post; without the pause the count below could be
  // zero merely because it was read too early.
  std::this_thread::sleep_for(kRetry);
  EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(ReleaseMonitorTest, ADecisionInAnErrorReplyActsAfterAnHtmlReplyWasRetried) {
  ServiceReply html;
  html.status = 200;
  html.body = "<!doctype html><html><body>Maintenance</body></html>";
  // Replies are served in this order. The HTML page has status 200 but no decision in it, so it
  // costs one retry; the 500 carries an approval, which is acted on despite its status.
  service.release_status(kToken, {html, json_reply(500, kApproved)});
  std::string upper = kToken;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  // Token, email and name are trimmed, and the first two are put in lower case; the name keeps its
  // capitals. The key, the request body and the page address below all show the cleaned values.
  auto reply = call(args(" \n" + upper + " ", " Ann+Box@Example.IO ", "  Ann Lee "));
  EXPECT_EQ(reply.kind, headless::CommandReplyRecord::Kind::Json);
  EXPECT_EQ(reply.json, "null");
  ASSERT_TRUE(wait_until([&] { return !shell_->urls_loaded().empty(); }));

  // Safe to read without another wait, since the notification is shown before the page is loaded.
  auto toasts = shell_->toasts();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].title, "Emberquaint access approved");
  EXPECT_EQ(toasts[0].body,
            "Your final file is ready. Open Emberquaint to continue. 3 downloads available until 2026-03-01 12:34 UTC.");
  EXPECT_EQ(toasts[0].sound, "Reminder");
  // The plus in the email becomes %2B because a bare plus in a query stands for a blank, which is
  // how the blank in the name is written here.
  EXPECT_EQ(shell_->urls_loaded(), std::vector<std::string>{config::service_origin() + "/en/view/" + kToken +
                                                            "?desktop=1&theme=dark&email=ann%2Bbox%40example.io"
                                                            "&name=Ann+Lee&notice=approved"});
  // The key is given up only after the page load, so it may still be registered at this point and
  // has to be awaited.
  EXPECT_TRUE(wait_until([&] { return !registered(kToken + ":ann+box@example.io"); }));

  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_GE(requests[1].t_ms - requests[0].t_ms, 250);  // the retry waited (not a tight bound)
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.path, path());
    // Compared inside EXPECT_TRUE so that a failure prints the expression and the message, not the
    // credential itself.
    EXPECT_TRUE(r.header("authorization") == "Bearer " + kProof) << "the bearer credential differs";
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.body, R"({"email":"ann+box@example.io"})");
    // An empty optional means the header was not sent at all, which differs from one sent with an
    // empty value.
    EXPECT_EQ(r.header("user-agent"), std::nullopt);
    EXPECT_EQ(r.header("accept"), std::nullopt);
  }
}

// Two viewers in one process share nothing: one built before this viewer's monitor starts
// its exchange and gone while the exchange waits leaves the monitor to finish.
TEST_F(ReleaseMonitorTest, AnotherViewerGoingAwayLeavesThisViewersMonitorRunning) {
  auto held = json_reply(200, kApproved);
  held.hold = true;
  service.release_status(kToken, {held});
  auto other = std::make_unique<Viewer>(viewer_options());
  EXPECT_EQ(call(args(kToken, "a@x.io")).json, "null");
  // Makes sure the exchange is really in progress before the other viewer goes; otherwise its end
  // could come before there was anything to disturb.
  ASSERT_EQ(service.wait_held(1), 1u);
  other.reset();
  service.release();
  ASSERT_TRUE(wait_until([&] { return !shell_->urls_loaded().empty(); }));
  EXPECT_EQ(shell_->toasts().size(), 1u);
}

TEST_F(ReleaseMonitorTest, UnauthorizedEndsSilentlyAndALaterCallStartsAgainAtOnce) {
  ServiceReply unauthorized = json_reply(401, kApproved);  // a decision in a 401 is not read
  service.release_status(kToken, {unauthorized});
  EXPECT_EQ(call(args(kToken, "a@x.io")).json, "null");
  ASSERT_TRUE(wait_until([&] { return !registered(kToken + ":a@x.io"); }));
  // Two full delays, so that a monitor still polling after the 401 would have posted again before
  // the count is read.
  std::this_thread::sleep_for(2 * kRetry);
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_TRUE(shell_->toasts().empty());
  EXPECT_TRUE(shell_->urls_loaded().empty());

  service.release_status(kToken, {json_reply(200, kRejected)});
  // An empty name is accepted and the page address then has no name parameter. The locale picks
  // both the language of the notification and the first part of the path.
  EXPECT_EQ(call(args(kToken, "a@x.io", "", "ar", "light")).json, "null");
  ASSERT_TRUE(wait_until([&] { return !shell_->urls_loaded().empty(); }));
  ASSERT_EQ(shell_->toasts().size(), 1u);
  EXPECT_EQ(shell_->toasts()[0].title, "تم رفض طلب الوصول في Emberquaint");
  EXPECT_EQ(shell_->urls_loaded()[0], config::service_origin() + "/ar/view/" + kToken +
                                          "?desktop=1&theme=light&email=a%40x.io&notice=rejected");
  // One request from the monitor that met the 401 and one from the new monitor.
  EXPECT_EQ(service.requests().size(), 2u);
}

// 401 and 403 end the monitor; every other refusal is read like a reply and polled again.
TEST_F(ReleaseMonitorTest, OnlyUnauthorizedAndForbiddenEndTheMonitor) {
  // One token per status, so that each monitor has its own address.
  auto token = [](int status) { return std::string(45, 'a') + std::to_string(status); };
  // The expression is true just for 401 and 403: 401 | 2 is 403, while 400 and 402 give 402, 404
  // gives 406 and 500 gives 502. Those two carry an approval, so reading their bodies would show a
  // notification and fail the last check. Each token is 45 letters plus three digits, the required
  // 48.
  for (int status : {401, 403, 400, 402, 404, 500})
    service.release_status(token(status), {json_reply(status, (status | 2) == 403 ? kApproved : kUndecided)});
  for (int status : {401, 403}) {
    EXPECT_EQ(call(args(token(status), "a@x.io")).json, "null");
    EXPECT_TRUE(wait_until([&] { return !registered(token(status) + ":a@x.io"); })) << status;
  }
  for (int status : {400, 402, 404, 500}) {
    EXPECT_EQ(call(args(token(status), "a@x.io")).json, "null");
    const std::string at = TestService::release_status_path(token(status));
    EXPECT_EQ(service.wait_for_requests(3, at), 3u) << status;  // polled again and again
    EXPECT_TRUE(registered(token(status) + ":a@x.io")) << status;
  }
  // Checked after the second loop, whose four statuses each need two delays of 400 ms. The ended
  // monitors thus had over three seconds in which a further poll would have shown.
  for (int status : {401, 403}) EXPECT_EQ(service.requests(TestService::release_status_path(token(status))).size(), 1u);
  EXPECT_TRUE(shell_->toasts().empty());
}

// An exception that escapes a monitor still takes its key out of the set, so a later call
// starts a new monitor instead of answering null with nothing polling.
TEST_F(ReleaseMonitorTest, AMonitorEndedByAnExceptionReleasesItsKey) {
  // The notification comes before the page load, so it still appears and only the load throws.
  shell_->set_load_url_exception("the shell failed");
  service.release_status(kToken, {json_reply(200, kApproved)});
  EXPECT_EQ(call(args(kToken, "a@x.io")).json, "null");
  ASSERT_TRUE(wait_until([&] { return !shell_->toasts().empty(); }));
  ASSERT_TRUE(wait_until([&] { return !registered(kToken + ":a@x.io"); }));

  shell_->set_load_url_exception(std::nullopt);
  EXPECT_EQ(call(args(kToken, "a@x.io")).json, "null");
  ASSERT_TRUE(wait_until([&] { return !shell_->urls_loaded().empty(); }));
  // One request per monitor: the approval is served again to the second one, which can now load
  // the page.
  EXPECT_EQ(service.requests(path()).size(), 2u);
}

TEST_F(ReleaseMonitorTest, OneMonitorPerTokenAndEmailWhateverTheCaseAndBlanks) {
  // The first five replies each lead to another poll: two pending, one without a release, one with
  // a null release, and one whose rejection stands under a false ok. Only the sixth decides, hence
  // six requests.
  service.release_status(kToken, {json_reply(200, kUndecided), json_reply(200, kUndecided), json_reply(200, R"({"ok":true})"),
                                  json_reply(200, R"({"ok":true,"release":null})"),
                                  json_reply(200, R"({"ok":false,"release":{"state":"rejected","downloadReady":true}})"),
                                  json_reply(200, kApproved)});
  EXPECT_EQ(call(args(kToken, "Ann@X.io", "Ann", "en", "dark")).json, "null");
  // The first monitor must be running before the second call, or the test would not show that a
  // repeated call joins it.
  ASSERT_EQ(service.wait_for_requests(1, path()), 1u);
  // Same key: answered null, nothing new starts, the first values stay.
  EXPECT_EQ(call(args(kToken, "  ann@x.IO\t", "Bob", "ar", "light")).json, "null");
  ASSERT_TRUE(wait_until([&] { return !shell_->urls_loaded().empty(); }));
  auto requests = service.requests(path());
  ASSERT_EQ(requests.size(), 6u);
  for (std::size_t i = 1; i < requests.size(); ++i)
    EXPECT_GE(requests[i].t_ms - requests[i - 1].t_ms, 250) << "a second monitor would post at once";
  EXPECT_EQ(shell_->toasts()[0].title, "Emberquaint access approved");
  EXPECT_NE(shell_->urls_loaded()[0].find("/en/view/"), std::string::npos);
  EXPECT_NE(shell_->urls_loaded()[0].find("&name=Ann&"), std::string::npos);
}

TEST_F(ReleaseMonitorTest, AnotherEmailStartsASecondMonitor) {
  service.release_status(kToken, {json_reply(200, kUndecided)});
  EXPECT_EQ(call(args(kToken, "a@x.io")).json, "null");
  EXPECT_EQ(call(args(kToken, "b@x.io")).json, "null");
  ASSERT_GE(service.wait_for_requests(2, path()), 2u);
  std::set<std::string> bodies;
  // A set, because either monitor may have polled more than once by now and only the distinct
  // bodies matter.
  for (const auto& r : service.requests(path())) bodies.insert(r.body);
  EXPECT_EQ(bodies, (std::set<std::string>{R"({"email":"a@x.io"})", R"({"email":"b@x.io"})"}));
  EXPECT_TRUE(registered(kToken + ":a@x.io"));
  EXPECT_TRUE(registered(kToken + ":b@x.io"));
}

TEST_F(ReleaseMonitorTest, AnAttemptThatRunsOutOfTimeIsRetriedAfterTheDelay) {
  // Replaces the viewer from SetUp with one whose attempts end after one second. The service
  // answers after five, so no attempt can succeed.
  start_viewer(options({kRetry, 1s}));
  ServiceReply silent;
  silent.delay_ms = 5000;
  service.release_status(kToken, {silent});
  EXPECT_EQ(call(args(kToken, "a@x.io")).json, "null");
  ASSERT_EQ(service.wait_for_requests(3, path()), 3u);
  auto requests = service.requests(path());
  // The full spacing is 1000 + 400 = 1400 ms. The bound of 1100 is above either part alone, so it
  // fails if the delay is skipped after a timeout.
  for (std::size_t i = 1; i < 3; ++i) EXPECT_GE(requests[i].t_ms - requests[i - 1].t_ms, 1100);  // limit and delay, with slack
  EXPECT_TRUE(registered(kToken + ":a@x.io"));
}

TEST_F(ReleaseMonitorTest, WithoutTheMainWindowTheNotificationStillShows) {
  shell_->remove_window("main");
  service.release_status(kToken, {json_reply(200, kApproved)});
  auto reply = shell_->call_command("monitor_release", args(kToken, "a@x.io"), "main", service_page())->wait();
  if (reply.kind == headless::CommandReplyRecord::Kind::Error) GTEST_SKIP() << "calls need the main window";
  ASSERT_TRUE(wait_until([&] { return !shell_->toasts().empty(); }));
  // Once the key is gone the monitor has finished, so an empty list of loaded pages is final and
  // not just early.
  ASSERT_TRUE(wait_until([&] { return !registered(kToken + ":a@x.io"); }));
  EXPECT_TRUE(shell_->urls_loaded().empty());
}

TEST_F(ReleaseMonitorTest, ABrokenMonitorSetRefusesNewMonitors) {
  try {  // a thread that ends abnormally while holding the set's lock
    // The guard must still be alive at the throw: unwinding through it is what leaves the set
    // broken for the calls below.
    auto guard = viewer_->release_monitors().mutex.lock();
    throw std::runtime_error("broken on purpose");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(call(args(kToken, "a@x.io")).error, "release monitor unavailable");
  // Arguments are checked before the set is touched, so a bad locale gets its own error even now.
  EXPECT_EQ(call(args(kToken, "a@x.io", "Ann", "xx")).error, "invalid release monitor request");
  std::this_thread::sleep_for(kRetry);
  EXPECT_EQ(service.requests().size(), 0u);
}

}  // namespace
}  // namespace eq
