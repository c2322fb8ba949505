// The release-status exchange: the request body, the strict reply reader, the decision rule
// and the review address.
#include <gtest/gtest.h>

#include "config/app_config.h"
#include "lib/release_monitor.h"
#include "lib/release_status_records.h"
#include "lib/service_review_url.h"

namespace eq {
namespace {

TEST(ReleaseStatusRequest, CompactWithOnlyQuoteAndBackslashEscaped) {
  EXPECT_EQ(serialize_release_status_request("a@b.c"), R"({"email":"a@b.c"})");
  // The address holds a quote, a backslash, the two UTF-8 bytes of é and a space. The quote and
  // the backslash each gain one backslash; the other bytes come out unchanged.
  EXPECT_EQ(serialize_release_status_request("x\"y\\z@\xC3\xA9 q"), "{\"email\":\"x\\\"y\\\\z@\xC3\xA9 q\"}");
}

// The table checks only whether a body is accepted. A reply needs a boolean "ok"; "release" may be
// absent or null, but a release object must carry a string "state" and a boolean "downloadReady".
// A repeated member is refused when the reader knows its name and skipped when it does not, so a
// second "ok" fails while a second "extra" passes.
TEST(ReleaseMonitorResponseReader, AcceptsAndRefuses) {
  struct Case {
    const char* body;
    // Whether the reader accepts the body, which is separate from the reply's own "ok" value:
    // {"ok":false,"release":null} is a valid reply.
    bool valid;
  } cases[] = {
      {R"({"ok":true})", true},
      {R"({"ok":false,"release":null})", true},
      {R"(  {"release":{"state":"x","downloadReady":false},"ok":true} )", true},
      {"\n\t\r{\"ok\":true}\n", true},
      {R"({"ok":true,"extra":[1,{"a":2}],"extra":3})", true},  // unknown members, even repeated
      {R"({"ok":true,"release":{"state":"x","downloadReady":false,"more":{}}})", true},
      {R"({"ok":true,"ok":true})", false},
      {R"({"ok":true,"release":null,"release":null})", false},
      {R"({"ok":true,"release":{"state":"x","state":"y","downloadReady":true}})", false},
      {R"({})", false},
      {R"({"ok":"true"})", false},
      {R"({"ok":1})", false},
      {R"({"ok":true,"release":{"downloadReady":true}})", false},
      {R"({"ok":true,"release":{"state":"x"}})", false},
      {R"({"ok":true,"release":{"state":null,"downloadReady":true}})", false},
      {R"({"ok":true,"release":{"state":"x","downloadReady":1}})", false},
      {R"({"ok":true,"release":{"state":"x","downloadReady":true,"grantExpiresAt":5}})", false},
      {R"({"ok":true,"release":"yes"})", false},
      {R"({"ok":true,"release":[]})", false},
      // remainingDownloads: an integer literal within signed 64 bits, nothing else
      {R"({"ok":true,"release":{"state":"x","downloadReady":true,"remainingDownloads":-1}})", true},
      {R"({"ok":true,"release":{"state":"x","downloadReady":true,"remainingDownloads":0}})", true},
      {R"({"ok":true,"release":{"state":"x","downloadReady":true,"remainingDownloads":-9223372036854775808}})", true},
      {R"({"ok":true,"release":{"state":"x","downloadReady":true,"remainingDownloads":9223372036854775807}})", true},
      {R"({"ok":true,"release":{"state":"x","downloadReady":true,"remainingDownloads":9223372036854775808}})", false},
      {R"({"ok":true,"release":{"state":"x","downloadReady":true,"remainingDownloads":-0}})", false},
      {R"({"ok":true,"release":{"state":"x","downloadReady":true,"remainingDownloads":2.0}})", false},
      {R"({"ok":true,"release":{"state":"x","downloadReady":true,"remainingDownloads":1e2}})", false},
      {R"({"ok":true,"release":{"state":"x","downloadReady":true,"remainingDownloads":"3"}})", false},
      // array forms: exactly 2 and 4 elements in table order
      {R"([true,null])", true},
      {R"([true,["rejected",false,null,null]])", true},
      {R"([true,{"state":"x","downloadReady":true}])", true},
      {R"([true])", false},
      {R"([true,null,null])", false},
      {R"([true,["rejected",false,null]])", false},
      {R"([true,["rejected",false,null,null,null]])", false},
      {R"([true,["rejected",false,null,-0]])", false},
      // not one record
      {"null", false},
      {"true", false},
      {"\"ok\"", false},
      {"12", false},
      {"", false},
      {R"({"ok":true} x)", false},
      {R"({"ok":true}{"ok":true})", false},
      {"<!doctype html><html><body>Service unavailable</body></html>", false},
      {R"({"ok":true,"release":{"state":"x","downloadR)", false},
      // unknown members are skipped whatever number they hold
      {R"({"ok":true,"size":1e400,"release":{"state":"x","downloadReady":true,"n":-1e400}})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_release_monitor_response(c.body).ok(), c.valid) << c.body;
}

// Only space, tab, LF and CR may surround the body; a decision behind a byte-order mark or
// followed by a NUL and more bytes is not a decision.
TEST(ReleaseMonitorResponseReader, RefusesBytesAroundTheValue) {
  using namespace std::string_literals;
  // Accepted as it stands, so each refusal in the loop can only come from the bytes added around
  // it.
  const std::string decision = R"({"ok":true,"release":{"state":"rejected","downloadReady":true}})";
  ASSERT_TRUE(parse_release_monitor_response(decision).ok());
  // The s suffix keeps the NUL: "\0junk"s adds five bytes, whereas the plain literal would end at
  // its NUL and add none, leaving the accepted text. Form feed is here because C's isspace counts
  // it as white space and JSON does not.
  for (const std::string& body : {decision + "\0"s, decision + "\0junk"s, "\xef\xbb\xbf" + decision,
                                  decision + "\f", decision + "\x1a"}) {
    EXPECT_FALSE(parse_release_monitor_response(body).ok()) << body;
  }
  // A lone low surrogate in state would give text that is not UTF-8.
  EXPECT_FALSE(parse_release_monitor_response(R"({"ok":true,"release":{"state":"\udc00","downloadReady":true}})").ok());
}

// Besides the values, this pins the error text: a wrong shape names the struct being read, and a
// short array also names the element count that struct needs.
TEST(ReleaseMonitorResponseReader, ReadsTheValuesAndNamesTheShortArray) {
  // "state" comes last here although it is first in the array form, so object members must be
  // matched by name and not by position.
  auto r = parse_release_monitor_response(
      R"({"ok":true,"release":{"remainingDownloads":-1,"grantExpiresAt":"2026-03-01T12:34:56Z","downloadReady":true,"state":"approved"}})");
  ASSERT_TRUE(r.ok());
  // Reading through an empty optional is undefined behaviour, so the test has to stop here if the
  // release is absent.
  ASSERT_TRUE(r.value().release.has_value());
  EXPECT_EQ(r.value().release->remaining_downloads, -1);
  EXPECT_EQ(r.value().release->grant_expires_at, "2026-03-01T12:34:56Z");
  EXPECT_NE(parse_release_monitor_response("[true]").error().message.find("struct ReleaseMonitorResponse with 2 elements"),
            std::string::npos);
  // The outer array has its two elements, so the error must come from the inner one, which has one
  // element of four.
  EXPECT_NE(parse_release_monitor_response("[true,[\"x\"]]").error().message.find("struct ReleaseMonitorInfo with 4 elements"),
            std::string::npos);
  EXPECT_NE(parse_release_monitor_response("\"x\"").error().message.find("struct ReleaseMonitorResponse"),
            std::string::npos);
}

// A decision needs "ok" true and a release. Then downloadReady true means approval whatever the
// state says, even "rejected"; with downloadReady false only the exact lower-case "rejected" is a
// refusal, and "pending" or "Rejected" gives no decision.
TEST(ReleaseDecision, ApprovalRefusalOrNone) {
  struct Case {
    const char* body;
    // Three outcomes: true is approval, false is refusal, nullopt is no decision yet.
    std::optional<bool> decision;
  } cases[] = {
      {R"({"ok":true})", std::nullopt},
      {R"({"ok":true,"release":null})", std::nullopt},
      {R"({"ok":false,"release":{"state":"rejected","downloadReady":true}})", std::nullopt},
      {R"({"ok":true,"release":{"state":"pending","downloadReady":false}})", std::nullopt},
      {R"({"ok":true,"release":{"state":"Rejected","downloadReady":false}})", std::nullopt},
      {R"({"ok":true,"release":{"state":"rejected","downloadReady":false}})", false},
      {R"({"ok":true,"release":{"state":"rejected","downloadReady":true}})", true},
      {R"({"ok":true,"release":{"state":"anything","downloadReady":true}})", true},
      {R"([true,["rejected",false,null,null]])", false},
      {R"([true,null])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_release_monitor_response(c.body);
    ASSERT_TRUE(r.ok()) << c.body;
    // Whole optionals are compared, because a refusal is an optional that holds false: testing it
    // as a condition would only tell that a decision exists.
    EXPECT_EQ(release_decision(r.value()), c.decision) << c.body;
  }
}

// The pairs have a fixed order: desktop, theme, email, name, notice. The locale goes into the path
// instead of the query.
TEST(ServiceReviewUrl, FormEncodesTheQuery) {
  const std::string token(48, 'a');
  const std::string base = config::service_origin() + "/en/view/" + token;
  // In form encoding a space becomes '+', so a real '+' in the address has to become %2B or it
  // would be read back as a space.
  EXPECT_EQ(service_review_url(token, "a+b@x.io", "Ann Lee", "en", "dark", true),
            base + "?desktop=1&theme=dark&email=a%2Bb%40x.io&name=Ann+Lee&notice=approved");
  // An empty name leaves out its whole pair instead of sending "name=", and the false flag turns
  // the notice into "rejected".
  EXPECT_EQ(service_review_url(token, "a@x.io", "", "en", "light", false),
            base + "?desktop=1&theme=light&email=a%40x.io&notice=rejected");
  // The two UTF-8 bytes of É are encoded one by one as %C3%89. Left bare, '&' would end the name's
  // value and '#' would start a fragment, cutting off the notice.
  EXPECT_EQ(service_review_url(token, "a@x.io", "\xC3\x89mile & co/=?#", "ar", "dark", true),
            config::service_origin() + "/ar/view/" + token +
                "?desktop=1&theme=dark&email=a%40x.io&name=%C3%89mile+%26+co%2F%3D%3F%23&notice=approved");
}

// Lower-casing the address makes spellings that differ only in case share one key.
TEST(ReleaseMonitorKey, TokenColonLowerCasedEmail) {
  EXPECT_EQ(release_monitor_key("ab12", "Ann@X.IO"), "ab12:ann@x.io");
}

}  // namespace
}  // namespace eq
