// What one HTTP client sets for every request it sends: the roots it trusts, its proxies,
// how many redirects it follows and its user agent. The public builders take the embedded
// roots and the environment's proxies; tests build clients over other settings.
#pragma once

#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform_linux/http_proxy.h"

namespace eq::platform {

// The embedded root certificates (PEM), made at build time.
std::string_view http_ca_bundle();

struct HttpClientSettings {
  std::string ca_bundle_pem;  // the only trust anchors; empty: the embedded roots
  HttpProxyConfig proxies;
  int max_redirects = 0;      // 0: redirects are answered, not followed
  std::string user_agent;     // empty: none
};

HttpClientSettings http_client_settings_from_build(const HttpClientOptions& options, int max_redirects);
Result<HttpClient> http_client_build_with(HttpEngine& engine, HttpClientSettings settings,
                                          const HttpClientOptions& options);

}  // namespace eq::platform
