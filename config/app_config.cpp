/*
 * Assembles the program's settings from constants and derives the values that depend on them.
 * app_config gathers the window, security and bundle settings, package_info parses the version
 * constant, and the two policy functions extend one fixed policy text with sources given by the
 * caller. Every call builds a fresh result, so callers share no state through it.
 */
#include "config/app_config.h"

#include <charconv>
#include <cstdlib>
#include <stdexcept>

namespace eq::config {

namespace {
// connect-src has to stay last: content_security_policy appends the IPC origin to the end of this
// text, where it joins that directive's source list.
constexpr std::string_view kCspPrefix =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
    "connect-src 'self' ipc:";

std::string strip_trailing_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// A numeric identifier: digits without a leading zero.
std::optional<int> parse_numeric(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  int v = 0;
  // from_chars would accept a leading minus, but version_parse has already cut the text at the
  // first '-'. A value too large for int, or characters left over as in "3x", gives none.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool valid_identifiers(std::string_view s) {
  if (s.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    // After a trailing dot, start equals the text's length, which substr permits; the part is then
    // empty and "rc." is rejected.
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}
}  // namespace

std::string service_origin() {
  if constexpr (kTestBuild) {
    // The loopback test service listens on a port chosen when it starts; tests name it here.
    const char* given = std::getenv("EQ_SERVICE_ORIGIN");
    // An empty variable counts as unset and falls through to the built-in origin.
    if (given != nullptr && *given != '\0') return strip_trailing_slash(given);
  }
  return strip_trailing_slash(kServiceOrigin);
}
std::string app_identifier() { return kAppIdentifier; }

std::optional<Version> version_parse(std::string_view text) {
  Version v;
  // The build part is cut off first because it may itself contain '-'. "1.2.3-rc.1+b-7" yields the
  // build "b-7", then the pre-release "rc.1", and leaves "1.2.3" for the numbers.
  size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre_release)) return std::nullopt;
    text = text.substr(0, dash);
  }
  size_t d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  size_t d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto a = parse_numeric(text.substr(0, d1));
  auto b = parse_numeric(text.substr(d1 + 1, d2 - d1 - 1));
  auto c = parse_numeric(text.substr(d2 + 1));
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

WindowConfig main_window_config() {
  WindowConfig w;
  // The grants from build_access_manifest name the window "main" literally; with another label
  // here, access_check would refuse this window's commands.
  w.label = std::string(kMainWindowLabel);
  w.create = true;
  w.url = "index.html";
  w.title = std::string(kProductName);
  w.user_agent = std::string(kUserAgent);
  w.width = 1280;
  w.height = 900;
  w.min_width = 880;
  w.min_height = 620;
  w.center = true;
  w.maximized = true;
  w.content_protected = true;
  w.devtools = false;
  w.zoom_hotkeys_enabled = false;
  w.browser_extensions_enabled = false;
  w.incognito = false;
  w.use_https_scheme = false;
  w.drag_drop_enabled = true;
  w.javascript_disabled = false;
  w.general_autofill_enabled = true;
  return w;
}

PackageInfo package_info() {
  auto version = version_parse(kVersion);
  if (!version) throw std::logic_error("the program's version does not parse");
  return PackageInfo{std::string(kProductName), *version, "Emberquaint", "Emberquaint Secure Viewer for Windows",
                     "emberquaint-secure-viewer"};
}

AppConfig app_config() {
  AppConfig c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = app_identifier();
  c.windows = {main_window_config()};
  c.security.csp_prefix = std::string(kCspPrefix);
  // Must equal the capability identifier that build_access_manifest sets.
  c.security.capabilities = {"remote-notifications"};
  c.frontend_dist = "../dist";
  c.with_global_api = true;
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};
  return c;
}

std::string content_security_policy(std::string_view ipc_origin) {
  return std::string(kCspPrefix) + " " + std::string(ipc_origin);
}

std::string content_security_policy_for_document(std::string_view ipc_origin,
                                                 const std::vector<std::string>& script_hashes) {
  std::string csp = content_security_policy(ipc_origin);
  const std::string directive = "script-src 'self'";
  size_t at = csp.find(directive);
  if (at == std::string::npos) return csp;
  std::string extra;
  for (const auto& h : script_hashes) extra += " " + h;
  // Inserting right after 'self' keeps the hashes inside script-src, ahead of its semicolon. Each
  // entry gets a leading blank and must bring its own quotes; an empty list leaves the policy as
  // it was.
  csp.insert(at + directive.size(), extra);
  return csp;
}

}  // namespace eq::config
