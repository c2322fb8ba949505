#include "platform/url.h"

#include <gtest/gtest.h>

namespace eq::platform {
namespace {

TEST(Url, OriginRule) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://App.Example.com/en/view/x?y=1#z", "https://app.example.com"},
      {"https://app.example.com:443/", "https://app.example.com"},
      {"https://app.example.com:8443/", "https://app.example.com:8443"},
      {"http://app.example.com/", "http://app.example.com"},
      {"wss://h:443/", "wss://h"},
      {"ftp://h/", "ftp://h"},
      {"eq-app://localhost/index.html", "null"},
      {"file:///etc/passwd", "null"},
      {"data:text/html,hi", "null"},
  };
  for (const auto& c : cases) {
    auto u = url_parse(c.url);
    ASSERT_TRUE(u.ok()) << c.url;
    EXPECT_EQ(url_origin_text(url_origin(*u)), c.origin) << c.url;
  }
  auto a = url_origin(*url_parse("https://h/"));
  auto b = url_origin(*url_parse("https://h:443/x"));
  EXPECT_TRUE(a.same_as(b));
  auto opaque = url_origin(*url_parse("eq-app://localhost/"));
  EXPECT_FALSE(opaque.same_as(opaque));
}

TEST(Url, RefusesWhatIsNotAnAbsoluteUrl) {
  for (const char* bad : {"", "no scheme", "/relative", "https://", "https://h:99999/", "https://h /"}) {
    EXPECT_FALSE(url_parse(bad).ok()) << bad;
  }
}

TEST(Url, FormEncodingOfQueryPairs) {
  EXPECT_EQ(form_urlencode({{"email", "a+b@x.y"}, {"name", "Ann Lee"}}), "email=a%2Bb%40x.y&name=Ann+Lee");
  EXPECT_EQ(url_append_query("https://h/en/view/t?desktop=1", {{"notice", "approved"}}),
            "https://h/en/view/t?desktop=1&notice=approved");
  EXPECT_EQ(url_append_query("https://h/p", {{"k", "v w"}}), "https://h/p?k=v+w");
  EXPECT_EQ(url_unescape("a%2Fb%zz%4"), "a/b%zz%4");
}

}  // namespace
}  // namespace eq::platform
