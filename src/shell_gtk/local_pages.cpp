/*
 * Turns a request address into a reply built from the embedded assets. The address is reduced to a
 * path, the path is looked up, and its Brotli data is unpacked on the first request and kept in a
 * map that later requests share under a mutex. HTML replies also get a content security policy
 * built from the script hashes.
 */
#include "shell_gtk/local_pages.h"

#include "config/app_config.h"
#include "platform/url.h"
#include "platform/compression.h"

namespace eq::shell_gtk {

std::optional<std::string> local_page_path(std::string_view uri, std::string_view local_origin) {
  if (uri.substr(0, local_origin.size()) != local_origin) return std::nullopt;
  std::string_view rest = uri.substr(local_origin.size());
  if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') return std::nullopt;
  // Cut before unescaping, so that an escaped "?" or "#" stays part of the file name. "/a.js?v=1"
  // becomes "/a.js".
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path = platform::url_unescape(rest);
  if (path.empty() || path == "/") path = "/index.html";
  return path;
}

// The match is case-sensitive, so "/A.PNG" falls through to the generic binary type.
std::string content_type_for_path(std::string_view path) {
  auto ends_with = [&](std::string_view ext) {
    return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
  };
  if (ends_with(".html")) return "text/html; charset=utf-8";
  if (ends_with(".js") || ends_with(".mjs")) return "text/javascript; charset=utf-8";
  if (ends_with(".css")) return "text/css; charset=utf-8";
  if (ends_with(".png")) return "image/png";
  if (ends_with(".svg")) return "image/svg+xml";
  if (ends_with(".json")) return "application/json";
  if (ends_with(".ico")) return "image/x-icon";
  if (ends_with(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

// Keeps a reference to the assets, which must outlive this object.
LocalPages::LocalPages(const config::EmbeddedAssets& assets, std::string ipc_origin)
    : assets_(assets), ipc_origin_(std::move(ipc_origin)) {}

LocalResponse LocalPages::respond(std::string_view uri, std::string_view local_origin) {
  LocalResponse r;
  auto path = local_page_path(uri, local_origin);
  const std::vector<std::uint8_t>* compressed = path ? assets_.find(*path) : nullptr;
  if (!compressed) {
    r.status = 404;
    r.content_type = "text/plain; charset=utf-8";
    const std::string text = "not found";
    r.body.assign(text.begin(), text.end());
    return r;
  }
  {
    // Held through unpacking and the copy into the body, so concurrent requests for one path
    // unpack it once.
    std::lock_guard lock(mu_);
    auto it = decompressed_.find(*path);
    if (it == decompressed_.end()) {
      auto bytes = platform::brotli_decompress(*compressed);
      // A failure is not cached, so the next request tries again.
      if (!bytes) {
        r.status = 500;
        r.content_type = "text/plain; charset=utf-8";
        const std::string text = "the embedded file is damaged";
        r.body.assign(text.begin(), text.end());
        return r;
      }
      it = decompressed_.emplace(*path, std::move(*bytes)).first;
    }
    r.body = it->second;
  }
  r.content_type = content_type_for_path(*path);
  if (r.content_type.rfind("text/html", 0) == 0) {
    // Works on a copy, so one page's hashes never reach the shared list or another page's policy.
    std::vector<std::string> hashes = assets_.global_script_hashes;
    for (const auto& [page, page_hashes] : assets_.page_script_hashes)
      if (page == *path) hashes.insert(hashes.end(), page_hashes.begin(), page_hashes.end());
    r.content_security_policy = config::content_security_policy_for_document(ipc_origin_, hashes);
  }
  return r;
}

}  // namespace eq::shell_gtk
