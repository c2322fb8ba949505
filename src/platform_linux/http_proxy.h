// Proxy choice from the environment: HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and NO_PROXY, each
// in lower or upper case (lower case first). libcurl ignores an upper-case HTTP_PROXY on its
// own, so the client sets every proxy explicitly from this.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace eq::platform {

struct HttpProxyConfig {
  std::string http;      // for http:// addresses; empty: none
  std::string https;     // for https:// addresses; empty: none
  std::string no_proxy;  // host list as NO_PROXY gives it; empty: none
};

using EnvReader = std::function<std::optional<std::string>(const char* name)>;

HttpProxyConfig http_proxy_from_env(const EnvReader& getenv);
HttpProxyConfig http_proxy_from_process_env();
// The proxy for one address by its scheme; empty for none.
std::string http_proxy_for_url(const HttpProxyConfig& config, std::string_view url);

}  // namespace eq::platform
