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

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Where the path begins: after "scheme:" and, when there is one, the authority. npos when the
// text has no scheme.
std::size_t path_start(std::string_view s) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || s.find_first_of("/?#") < colon) return std::string_view::npos;
  std::size_t at = colon + 1;
  if (s.substr(at, 2) != "//") return at;
  auto end = s.find_first_of("/?#", at + 2);
  return end == std::string_view::npos ? s.size() : end;
}

// A browser reports addresses after the URL standard, which leaves [ ] | { } ^ \ ` and a '%'
// without two hex digits raw in the path, query and fragment (and a second '#' in the
// fragment); RFC 3986 refuses them. Escapes what RFC 3986 refuses after the authority, so that
// Boost.URL reads the rest; the authority is left as it is.
std::string escape_after_authority(std::string_view s, std::size_t from) {
  static const char* hex = "0123456789ABCDEF";
  std::string out(s.substr(0, from));
  bool in_fragment = false;
  for (std::size_t i = from; i < s.size(); ++i) {
    const char c = s[i];
    const auto b = static_cast<unsigned char>(c);
    bool keep;
    if (c == '%') {
      keep = i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2]);
    } else if (c == '#') {
      keep = !in_fragment;
      in_fragment = true;
    } else {
      keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
             std::string_view("-._~!$&'()*+,;=:@/?").find(c) != std::string_view::npos;
    }
    if (keep) {
      out += c;
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

}  // namespace

Result<UrlParts> url_parse(std::string_view text) {
  text = strip_c0(text);
  const std::size_t rest_at = path_start(text);
  if (rest_at == std::string_view::npos) return make_error("invalid URL: missing scheme");
  const std::string escaped = escape_after_authority(text, rest_at);  // the view below points into it
  auto r = boost::urls::parse_uri(escaped);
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
  // Path, query and fragment keep the text as given.
  std::string_view rest = text.substr(rest_at);
  const auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  const auto question = rest.find('?');
  if (question != std::string_view::npos) {
    parts.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  parts.path = std::string(rest);
  if (parts.path.empty() && is_special(parts.scheme)) parts.path.assign(1, '/');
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
  if (default_port(origin.scheme) != origin.port) {
    s += ':';
    s += std::to_string(origin.port);
  }
  return s;
}

std::string url_serialize(const UrlParts& url) {
  std::string s = url.scheme + ":";
  // Appended piece by piece: GCC 12 sees a false overlap in `"//" + text` (-Wrestrict).
  if (!url.host.empty() || is_special(url.scheme)) s.append("//").append(url.host);
  if (url.port) s.append(":").append(std::to_string(*url.port));
  s += url.path;
  if (url.query) s.append("?").append(*url.query);
  if (url.fragment) s.append("#").append(*url.fragment);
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
