/*
 * Looks proxy settings up through a caller-supplied reader, so the same rules serve the process
 * environment and any other source, then picks one by the scheme of a URL. A variable for one
 * scheme wins over the one for all schemes, which only fills gaps.
 */
#include "platform_linux/http_proxy.h"

#include <cstdlib>

namespace eq::platform {

namespace {
std::string first_set(const EnvReader& getenv, const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    auto value = getenv(name);
    // A variable set to an empty string counts as unset, so an empty lower-case one falls through
    // to the upper-case name.
    if (value && !value->empty()) return *value;
  }
  return {};
}

// Only `text` is folded, and only in ASCII, so `prefix` must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}
}  // namespace

HttpProxyConfig http_proxy_from_env(const EnvReader& getenv) {
  HttpProxyConfig config;
  std::string all = first_set(getenv, "all_proxy", "ALL_PROXY");
  config.http = first_set(getenv, "http_proxy", "HTTP_PROXY");
  if (config.http.empty()) config.http = all;
  config.https = first_set(getenv, "https_proxy", "HTTPS_PROXY");
  if (config.https.empty()) config.https = all;
  config.no_proxy = first_set(getenv, "no_proxy", "NO_PROXY");
  return config;
}

HttpProxyConfig http_proxy_from_process_env() {
  return http_proxy_from_env([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

std::string http_proxy_for_url(const HttpProxyConfig& config, std::string_view url) {
  if (starts_with_ignoring_case(url, "https://")) return config.https;
  if (starts_with_ignoring_case(url, "http://")) return config.http;
  // Any other scheme gets no proxy, even with all_proxy set.
  return {};
}

}  // namespace eq::platform
