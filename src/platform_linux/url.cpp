// URLs on Boost.URL, with the WHATWG rules the program relies on layered on top: special
// schemes, default-port elision, case-folded hosts and the tuple/opaque origin rule.
#include "platform/url.h"

#include <boost/url.hpp>

namespace eq::platform {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

// WHATWG strips leading and trailing C0 controls and spaces before parsing.
std::string_view strip_c0(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

}  // namespace

Result<UrlParts> url_parse(std::string_view text) {
  text = strip_c0(text);
  auto r = boost::urls::parse_uri(text);
  if (!r) return make_error("invalid URL: " + r.error().message());
  const auto& u = *r;
  UrlParts parts;
  parts.scheme = lower(u.scheme());
  if (is_special(parts.scheme) && parts.scheme != "file" && (!u.has_authority() || u.encoded_host().empty()))
    return make_error("invalid URL: missing host");
  if (u.has_authority()) parts.host = lower(u.encoded_host());
  if (u.has_port()) {
    std::string_view ps = u.port();
    if (!ps.empty()) {
      if (ps.size() > 5) return make_error("invalid URL: port out of range");
      int port = 0;
      for (char c : ps) port = port * 10 + (c - '0');
      if (port > 65535) return make_error("invalid URL: port out of range");
      if (default_port(parts.scheme) != port) parts.port = port;
    }
  }
  parts.path = std::string(u.encoded_path());
  if (parts.path.empty() && is_special(parts.scheme)) parts.path = "/";
  if (u.has_query()) parts.query = std::string(u.encoded_query());
  if (u.has_fragment()) parts.fragment = std::string(u.encoded_fragment());
  return parts;
}

UrlOrigin url_origin(const UrlParts& url) {
  UrlOrigin o;
  auto dp = default_port(url.scheme);
  if (!dp) return o;  // opaque
  o.opaque = false;
  o.scheme = url.scheme;
  o.host = url.host;
  o.port = url.port.value_or(*dp);
  return o;
}

std::string url_origin_text(const UrlOrigin& origin) {
  if (origin.opaque) return "null";
  std::string s = origin.scheme + "://" + origin.host;
  if (default_port(origin.scheme) != origin.port) s += ":" + std::to_string(origin.port);
  return s;
}

std::string url_serialize(const UrlParts& url) {
  std::string s = url.scheme + ":";
  if (!url.host.empty() || is_special(url.scheme)) s += "//" + url.host;
  if (url.port) s += ":" + std::to_string(*url.port);
  s += url.path;
  if (url.query) s += "?" + *url.query;
  if (url.fragment) s += "#" + *url.fragment;
  return s;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  // application/x-www-form-urlencoded: alphanumerics and *-._ stay, a space becomes '+',
  // every other byte is percent-encoded.
  static const char* hex = "0123456789ABCDEF";
  auto encode = [](std::string_view in, std::string& out) {
    for (unsigned char c : in) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
          c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
  };
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    encode(k, out);
    out += '=';
    encode(v, out);
  }
  return out;
}

std::string url_append_query(std::string_view url, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string base(url);
  std::string fragment;
  if (auto hash = base.find('#'); hash != std::string::npos) {
    fragment = base.substr(hash);
    base.resize(hash);
  }
  if (pairs.empty()) return base + fragment;
  std::string encoded = form_urlencode(pairs);
  auto q = base.find('?');
  if (q == std::string::npos) {
    base += '?';
  } else if (q + 1 < base.size() && base.back() != '&') {
    base += '&';
  }
  return base + encoded + fragment;
}

std::string url_unescape(std::string_view text) {
  auto hexval = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int h = hexval(text[i + 1]), l = hexval(text[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace eq::platform
