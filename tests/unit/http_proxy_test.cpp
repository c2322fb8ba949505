// Proxy choice from the environment, by the scheme of the address.
#include <gtest/gtest.h>

#include <map>

#include "platform_linux/http_proxy.h"

namespace eq::platform {
namespace {

// Stands in for the process environment with a map, so the cases do not depend on the machine's
// own proxy settings. A name not in the map is unset, which differs from one set to an empty
// string.
HttpProxyConfig from(std::map<std::string, std::string> env) {
  return http_proxy_from_env([&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

TEST(HttpProxy, EachVariableInEitherCaseWithLowerCaseFirst) {
  // The variable for a scheme beats the one for all: with all_proxy at a:5 and HTTPS_PROXY at s:2,
  // http addresses use a:5 and https ones s:2.
  struct Case {
    std::map<std::string, std::string> env;
    std::string for_http, for_https, no_proxy;
  } cases[] = {
      {{}, "", "", ""},
      {{{"HTTP_PROXY", "http://up:1"}}, "http://up:1", "", ""},  // libcurl alone would ignore it
      {{{"http_proxy", "http://low:1"}, {"HTTP_PROXY", "http://up:1"}}, "http://low:1", "", ""},
      {{{"HTTPS_PROXY", "http://s:2"}}, "", "http://s:2", ""},
      {{{"https_proxy", "http://s:3"}, {"HTTPS_PROXY", "http://s:2"}}, "", "http://s:3", ""},
      {{{"ALL_PROXY", "socks5://a:4"}}, "socks5://a:4", "socks5://a:4", ""},
      {{{"all_proxy", "http://a:5"}, {"HTTPS_PROXY", "http://s:2"}}, "http://a:5", "http://s:2", ""},
      {{{"NO_PROXY", "localhost,.corp"}}, "", "", "localhost,.corp"},
      {{{"no_proxy", "*"}, {"NO_PROXY", "x"}}, "", "", "*"},
      {{{"http_proxy", ""}, {"HTTP_PROXY", "http://up:1"}}, "http://up:1", "", ""},  // empty counts as unset
  };
  for (const auto& c : cases) {
    auto config = from(c.env);
    EXPECT_EQ(http_proxy_for_url(config, "http://host/x"), c.for_http);
    // The upper-case scheme shows that the scheme is matched without regard to case.
    EXPECT_EQ(http_proxy_for_url(config, "HTTPS://host/x"), c.for_https);
    EXPECT_EQ(config.no_proxy, c.no_proxy);
  }
}

}  // namespace
}  // namespace eq::platform
