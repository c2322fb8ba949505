// Property: a permitted call comes from the window "main", names one of the granted
// commands, and runs on a local page or a page of the service origin.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/access_manifest.h"
#include "config/app_config.h"
#include "platform/url.h"

// The first byte's low bit says whether the page is local; the rest is command, window and URL
// parted by newlines. For "a\nmain\nu" the newlines lie at 1 and 6, so the window is the 4
// characters from 2.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const eq::config::AccessManifest manifest = eq::config::build_access_manifest(eq::config::service_origin());
  static const eq::platform::UrlOrigin service =
      eq::platform::url_origin(*eq::platform::url_parse(eq::config::service_origin()));
  if (size < 1) return 0;
  bool local = data[0] & 1;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  auto a = rest.find('\n');
  auto b = a == std::string_view::npos ? a : rest.find('\n', a + 1);
  std::string name(rest.substr(0, a));
  // Without a second newline b is npos and the count becomes huge; substr then stops at the end of
  // the text.
  std::string window = a == std::string_view::npos ? "main" : std::string(rest.substr(a + 1, b - a - 1));
  std::string url = b == std::string_view::npos ? std::string() : std::string(rest.substr(b + 1));

  eq::config::AccessCaller caller{window, window, local, url};
  auto st = eq::config::access_check(manifest, name, caller);
  if (!st.ok()) {
    // A refusal must carry exactly this text.
    if (st.error().message != "Command " + name + " not allowed by ACL") std::abort();
    return 0;
  }
  if (window != "main") std::abort();
  bool known = false;
  for (const auto& c : manifest.allowed) known = known || c.name == name;
  if (!known) std::abort();
  // The URL counts only for a page that is not local.
  if (!local) {
    auto u = eq::platform::url_parse(url);
    if (!u || !eq::platform::url_origin(*u).same_as(service)) std::abort();
  }
  return 0;
}
