// Header and redirect rules of the transfer engine (see http_redirect_policy.h).
#include "platform_linux/http_redirect_policy.h"

#include <algorithm>

#include "platform_linux/curl_library.h"

#include "platform/http_header.h"

namespace eq::platform {

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Line ends are stripped at the back only, so a value can be passed with the CR LF of its header
  // line.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return http_name_equals(h.first, name); });
}

void remove_header(HttpHeaders& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return http_name_equals(h.first, name); });
}

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool unsafe_header(const std::pair<std::string, std::string>& h) {
  // The explicit length of 3 keeps the NUL in the set; taken as a plain C string, the literal
  // would end before it.
  auto bad = [](std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; };
  // A colon in the name would move the split: name "a:b" with value "c" reads back as name "a".
  return h.first.empty() || bad(h.first) || bad(h.second) || h.first.find(':') != std::string::npos;
}

std::optional<std::string> origin_key(const std::string& url) {
  CURLU* u = curl_api().url();
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> key;
  if (curl_api().url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    // The chain stops at the first failure; the pointers start null, so the frees below get either
    // a string from libcurl or null.
    if (curl_api().url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_api().url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_api().url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      std::string h = host;
      std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
      key = std::string(scheme) + "://" + h + ":" + port;
    }
    curl_api().free(scheme);
    curl_api().free(host);
    curl_api().free(port);
  }
  curl_api().url_cleanup(u);
  return key;
}

// Text without a colon gives an empty scheme.
std::string scheme_of(std::string_view url) {
  auto colon = url.find(':');
  std::string s(url.substr(0, colon == std::string_view::npos ? 0 : colon));
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

void redirect_request(HttpRequest& r, int status, std::string next) {
  // 307 and 308 keep method and body, as do 301 and 302 for anything but POST. When the method
  // becomes GET the body goes, and the headers describing it must go too.
  if ((status == 303 && r.method != "HEAD") || ((status == 301 || status == 302) && r.method == "POST")) {
    r.method = "GET";
    r.body.clear();
    remove_header(r.headers, "content-type");
    remove_header(r.headers, "content-length");
  }
  // Credentials stay with the origin they were meant for.
  if (origin_key(next) != origin_key(r.url)) {
    remove_header(r.headers, "authorization");
    remove_header(r.headers, "cookie");
  }
  // Replaced last, because the origin comparison above still needs the old URL.
  r.url = std::move(next);
}

}  // namespace eq::platform
