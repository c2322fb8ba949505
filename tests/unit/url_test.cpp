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

// Addresses as a browser reports them: the URL standard keeps [ ] | { } ^ \ ` and a '%'
// without two hex digits raw after the authority. They parse, their origin is the page's, and
// path, query and fragment keep the text as given.
TEST(Url, ReadsAddressesAsBrowsersReportThem) {
  struct Case {
    const char* url;
    const char* path;
    const char* query;     // nullptr: none
    const char* fragment;  // nullptr: none
  } cases[] = {
      {"https://app.example.com/list?f[a]=1&f[b][]=2", "/list", "f[a]=1&f[b][]=2", nullptr},
      {"https://app.example.com/?x=a|b", "/", "x=a|b", nullptr},
      {"https://app.example.com/p#s={a}", "/p", nullptr, "s={a}"},
      {"https://app.example.com/?q=100%", "/", "q=100%", nullptr},
      {"https://app.example.com/?q=%zz&r=%4", "/", "q=%zz&r=%4", nullptr},
      {"https://app.example.com/a^b/c\\d/`e`", "/a^b/c\\d/`e`", nullptr, nullptr},
      {"https://app.example.com/{x}/[y]?{z}#[w]|^%", "/{x}/[y]", "{z}", "[w]|^%"},
      {"https://app.example.com/#a#b", "/", nullptr, "a#b"},
      {"https://app.example.com/p?a=%20&b=%C3%A9", "/p", "a=%20&b=%C3%A9", nullptr},
      {"https://app.example.com", "/", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto u = url_parse(c.url);
    ASSERT_TRUE(u.ok()) << c.url << ": " << u.error().message;
    EXPECT_EQ(url_origin_text(url_origin(*u)), "https://app.example.com") << c.url;
    EXPECT_EQ(u->path, c.path) << c.url;
    EXPECT_EQ(u->query, c.query ? std::optional<std::string>(c.query) : std::nullopt) << c.url;
    EXPECT_EQ(u->fragment, c.fragment ? std::optional<std::string>(c.fragment) : std::nullopt) << c.url;
    EXPECT_EQ(url_serialize(*u), std::string(c.url) + (std::string_view(c.url) == "https://app.example.com" ? "/" : ""));
  }
  // The authority is not loosened: a host that is not one still fails.
  for (const char* bad : {"https://h|x/", "https://h{}/", "https://[::1/", "https://h%/"}) {
    EXPECT_FALSE(url_parse(bad).ok()) << bad;
  }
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
