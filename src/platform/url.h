// URLs after the WHATWG URL standard.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace eq::platform {

struct UrlParts {
  std::string scheme;    // lower case, without ':'
  std::string host;      // lower case; IPv6 in brackets
  std::optional<int> port;  // none when absent or the scheme's default
  std::string path;
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'
};

// The origin of a URL: a tuple for http, https, ws, wss and ftp; opaque for every other
// scheme (an opaque origin equals no origin, itself included).
struct UrlOrigin {
  bool opaque = true;
  std::string scheme;
  std::string host;
  int port = 0;  // the effective port (the scheme's default when absent)
  bool same_as(const UrlOrigin& other) const {
    return !opaque && !other.opaque && scheme == other.scheme && host == other.host && port == other.port;
  }
};

Result<UrlParts> url_parse(std::string_view text);
UrlOrigin url_origin(const UrlParts& url);
// "scheme://host[:port]" for a tuple origin, "null" for an opaque one.
std::string url_origin_text(const UrlOrigin& origin);
// Serialises the parts back to text.
std::string url_serialize(const UrlParts& url);
// Appends form-encoded pairs to the query ('+' for a space, everything else percent-encoded
// as application/x-www-form-urlencoded requires).
std::string url_append_query(std::string_view url, const std::vector<std::pair<std::string, std::string>>& pairs);
// application/x-www-form-urlencoded serialisation of pairs.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);
// Percent-decoding of bytes (no '+' handling).
std::string url_unescape(std::string_view text);

}  // namespace eq::platform
