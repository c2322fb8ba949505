// Pure checks of the video session: stream addresses, the service's refusal codes, the
// HEAD reply's length and the window check.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/app_config.h"
#include "native_video/open_task.h"
#include "native_video/stream_input.h"
#include "native_video/video_errors.h"
#include "native_video/video_window.h"
#include "shell_headless/headless_shell.h"

namespace {

using eq::video::build_stream_url;

const std::string kToken40(40, 'a');
const std::string kToken100 = std::string(50, 'Z') + std::string(25, '-') + std::string(25, '_');

struct TokenCase {
  std::string token;
  bool valid;
};

TEST(VideoStreamUrl, TokenRules) {
  const TokenCase cases[] = {
      {kToken40, true},
      {kToken100, true},
      {std::string(39, 'a'), false},
      {std::string(101, 'a'), false},
      {std::string(39, 'a') + ".", false},
      {std::string(39, 'a') + "+", false},
      {std::string(38, 'a') + "\xC3\xA9", false},  // 40 bytes, one non-ASCII character
      {std::string(39, 'a') + " ", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto url = build_stream_url("https://service.example", c.token);
    if (c.valid) {
      ASSERT_TRUE(url) << c.token;
      EXPECT_EQ(url.value(), "https://service.example/api/video/stream/" + c.token) << "case is kept";
    } else {
      ASSERT_FALSE(url) << c.token;
      EXPECT_EQ(url.error().message, "invalid_video_token") << c.token;
    }
  }
}

TEST(VideoStreamUrl, TokenIsCheckedBeforeOrigin) {
  auto url = build_stream_url("ftp://nowhere", "short");
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().message, "invalid_video_token");
}

TEST(VideoStreamUrl, OriginRules) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://service.example", "https://service.example"},
      {"https://service.example/", "https://service.example"},
      {"https://Service.EXAMPLE:443", "https://service.example"},
      {"https://localhost:47443", "https://localhost:47443"},
      {"http://service.example", std::nullopt},
      {"wss://service.example", std::nullopt},
      {"https://user@service.example", std::nullopt},
      {"https://user:secret@service.example", std::nullopt},
      {"https://", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [origin, expected] : cases) {
    auto url = build_stream_url(origin, kToken40);
    if (expected) {
      ASSERT_TRUE(url) << origin;
      EXPECT_EQ(url.value(), *expected + "/api/video/stream/" + kToken40);
    } else {
      ASSERT_FALSE(url) << origin;
      EXPECT_EQ(url.error().message, "invalid_video_origin") << origin;
    }
  }
}

struct RefusalCase {
  int status;
  std::optional<std::string> reason;
  std::string code;
};

TEST(VideoErrorMapping, ReasonsAndStatuses) {
  const RefusalCase cases[] = {
      {403, "view_limit", "view_limit"},
      {403, "VIEW_LIMIT", "link_unavailable"},
      {403, " view_limit", "link_unavailable"},
      {403, "view_limit\t", "link_unavailable"},
      {401, std::nullopt, "session_expired"},
      {401, "nonsense", "session_expired"},
      {429, "unknown_reason", "rate_limited"},
      {429, std::nullopt, "rate_limited"},
      {302, std::nullopt, "link_unavailable"},
      {500, std::nullopt, "link_unavailable"},
      {404, "", "link_unavailable"},
      // A reason with a byte outside visible ASCII and tab counts as absent.
      {401, "view_limit\xC3\xA9", "session_expired"},
      {403, "caf\xC3\xA9", "link_unavailable"},
      {429, std::string("view_limit\0", 11), "rate_limited"},
      {429, "view_limit\x7F", "rate_limited"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> reason;
    if (c.reason) reason = *c.reason;
    EXPECT_EQ(eq::video::map_video_error(c.status, reason), c.code) << c.status << " " << c.reason.value_or("-");
  }
}

TEST(VideoErrorMapping, EveryServerCodePassesThrough) {
  for (const char* code : {"link_unavailable", "recipient_denied", "view_limit", "session_limit", "recipient_limit",
                           "rate_limited", "limiter_unavailable", "plan_unavailable", "bandwidth_limit",
                           "storage_unavailable", "protection_failed", "format_unavailable", "session_expired"}) {
    EXPECT_EQ(eq::video::map_video_error(500, std::string_view(code)), code);
    EXPECT_EQ(eq::video::map_video_error(401, std::string_view(code)), code);
  }
}

TEST(VideoContentLength, Parsing) {
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"1024", 1024},
      {"+1024", 1024},
      {"0007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"0", std::nullopt},
      {"+0", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-5", std::nullopt},
      {"abc", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"1 2", std::nullopt},
      {"++1", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(eq::video::parse_content_length(text), expected) << "'" << text << "'";
  }
}

class VideoWindowCheck : public ::testing::Test {
 protected:
  eq::headless::HeadlessShell shell;
  std::string service = eq::config::service_origin();
};

TEST_F(VideoWindowCheck, AcceptsOnlyTheMainWindowOnTheServiceOrigin) {
  const auto service_parts = service.substr(0, service.find("://"));
  ASSERT_EQ(service_parts, "https");
  const std::string host_port = service.substr(service.find("://") + 3);
  const std::pair<std::string, std::string> cases[] = {
      {service + "/en/view/abc?desktop=1", ""},
      {service, ""},
      {service + "/en/view/abc?f[a]=1&x=a|b&q=100%#s={a}^", ""},
      {"https://" + [&] {
         std::string upper = host_port;
         for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return upper;
       }() + "/x",
       ""},
      {"http://" + host_port + "/en/view/abc", "untrusted_window"},
      {"https://other.example/en/view/abc", "untrusted_window"},
      {"https://" + host_port.substr(0, host_port.find(':')) + ":1/x", "untrusted_window"},
      {shell.shell_local_origin() + "/index.html", "untrusted_window"},
      {"about:blank", "untrusted_window"},
      {"data:text/html,hello", "untrusted_window"},
  };
  for (const auto& [url, code] : cases) {
    shell.page_load("main", eq::platform::PageLoadPhase::Finished, url);
    auto checked = eq::video::check_video_window(shell, "main");
    if (code.empty()) {
      EXPECT_TRUE(checked) << url << ": " << (checked ? "" : checked.error().message);
    } else {
      ASSERT_FALSE(checked) << url;
      EXPECT_EQ(checked.error().message, code) << url;
    }
  }
}

TEST_F(VideoWindowCheck, RefusesOtherWindowsAndUnreadablePages) {
  shell.add_window("popup", service + "/en/view/abc");
  auto other = eq::video::check_video_window(shell, "popup");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "untrusted_window");

  shell.page_load("main", eq::platform::PageLoadPhase::Finished, service + "/en/view/abc");
  shell.set_current_url_failure("web view gone");
  auto unreadable = eq::video::check_video_window(shell, "main");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message, "invalid_origin");
}

}  // namespace
