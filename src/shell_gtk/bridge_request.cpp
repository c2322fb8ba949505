#include "shell_gtk/bridge_request.h"

#include "platform/url.h"
#include "shell_gtk/origins.h"

namespace eq::shell_gtk {

namespace {

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    unsigned cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff)
      return false;
    i += len;
  }
  return true;
}

}  // namespace

Result<std::string> bridge_command_name(std::string_view request_uri) {
  if (request_uri == kIpcOrigin) return std::string();
  const std::string prefix = std::string(kIpcOrigin) + "/";
  if (request_uri.substr(0, prefix.size()) != prefix) return make_error("invalid command address");
  std::string_view rest = request_uri.substr(prefix.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string name = platform::url_unescape(rest);
  // Bytes that are not text stay as the address wrote them, so the refusal can name them.
  if (!valid_utf8(name)) return std::string(rest);
  return name;
}

std::optional<std::string> page_origin_text(std::string_view page_uri, std::string_view local_origin) {
  // The shell's own scheme is not a special scheme of the URL standard; the browser still
  // gives its pages the origin scheme://host, which is what the Origin header carries.
  std::string local_prefix = std::string(local_origin);
  if (page_uri == local_prefix || (page_uri.substr(0, local_prefix.size()) == local_prefix &&
                                   page_uri.size() > local_prefix.size() &&
                                   std::string_view("/?#").find(page_uri[local_prefix.size()]) != std::string_view::npos)) {
    return local_prefix;
  }
  auto parsed = platform::url_parse(page_uri);
  if (!parsed) return std::nullopt;
  auto origin = platform::url_origin(*parsed);
  if (origin.opaque) return std::nullopt;
  return platform::url_origin_text(origin);
}

std::optional<platform::CommandCaller> bridge_caller(const BridgeRequestFacts& facts, std::string_view local_origin) {
  if (!facts.origin_header || !facts.window_label) return std::nullopt;
  auto page_origin = page_origin_text(facts.view_uri, local_origin);
  if (!page_origin || *page_origin != *facts.origin_header) return std::nullopt;
  platform::CommandCaller caller;
  caller.window_label = facts.window_label;
  caller.local = *page_origin == local_origin;
  caller.page_url = facts.view_uri;
  return caller;
}

}  // namespace eq::shell_gtk
