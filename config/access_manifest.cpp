/*
 * Decides whether a page in a given window may call a given command. build_access_manifest expands
 * the two command-name lists into a table of grants, each tied to a window pattern and to either
 * local pages or the service origin. access_check then finds a command by its exact name and tests
 * its grants against the caller; it reads the denied and allowed tables, not the permission names
 * stored beside them.
 */
#include "config/access_manifest.h"

#include <stdexcept>

#include "platform/url.h"

namespace eq::config {

namespace {

bool glob_match(std::string_view p, std::string_view t) {
  // Iterative matcher with single-star backtracking.
  size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  // On a mismatch after a star, the run taken by that star grows by one character and matching
  // resumes just behind it. With "*ab" on "aab", the first try fails at the second 'a', mark moves
  // from 0 to 1, and the retry reaches the end of both texts.
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool component_matches(const std::string& pattern, std::string_view value) {
  return pattern == "*" || pattern == value;
}

}  // namespace

bool Glob::matches(std::string_view text) const { return glob_match(pattern, text); }

Glob glob_compile(std::string_view pattern) { return Glob{std::string(pattern)}; }

Result<UrlPattern> url_pattern_compile(std::string_view text) {
  auto parsed = platform::url_parse(text);
  if (!parsed) return make_error("invalid URL pattern: " + parsed.error().message);
  const auto& u = *parsed;
  UrlPattern p;
  p.protocol = u.scheme;
  p.hostname = u.host;
  // An absent port becomes "", which is compared literally; unlike the path, query and fragment it
  // does not turn into a wildcard.
  p.port = u.port ? std::to_string(*u.port) : "";
  p.pathname = (u.path.empty() || u.path == "/") ? "*" : u.path;
  p.search = (!u.query || u.query->empty()) ? "*" : *u.query;
  p.hash = (!u.fragment || u.fragment->empty()) ? "*" : *u.fragment;
  return p;
}

bool UrlPattern::matches(std::string_view url) const {
  auto parsed = platform::url_parse(url);
  if (!parsed) return false;
  const auto& u = *parsed;
  std::string port_text = u.port ? std::to_string(*u.port) : "";
  // Whole components are compared, so a literal path does not cover the paths below it. A missing
  // query or fragment counts as empty text.
  return component_matches(protocol, u.scheme) && component_matches(hostname, u.host) &&
         component_matches(port, port_text) && component_matches(pathname, u.path) &&
         component_matches(search, u.query.value_or("")) && component_matches(hash, u.fragment.value_or(""));
}

const std::vector<std::string>& app_command_names() {
  static const std::vector<std::string> names = {
      "download_approved_file",     "monitor_release",
      "native_video_control",       "native_video_frame",
      "native_video_open",          "open_notification_settings",
      "request_notification_permission", "return_to_launcher",
      "show_release_notification",  "test_notification"};
  return names;
}

const std::vector<std::string>& notification_command_names() {
  // The lambda runs once, on the first call, and puts the prefix before each name, so "show" is
  // listed as "notification:show".
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const char* n : {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                          "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                          "register_action_types", "register_listener", "remove_active", "request_permission",
                          "show"}) {
      out.push_back(std::string(kNotificationCommandPrefix) + n);
    }
    return out;
  }();
  return names;
}

AccessManifest build_access_manifest(std::string_view service_origin) {
  AccessManifest m;
  for (const auto& name : app_command_names()) {
    // Permission names take dashes where command names have underscores: monitor_release gives
    // allow-monitor-release and deny-monitor-release, both still holding the original name.
    std::string dashed = name;
    for (char& c : dashed)
      if (c == '_') c = '-';
    m.app_permissions.push_back(Permission{"allow-" + dashed, {name}, {}});
    m.app_permissions.push_back(Permission{"deny-" + dashed, {}, {name}});
  }
  m.capability.identifier = "remote-notifications";
  m.capability.windows = {"main"};
  m.capability.local = true;
  m.capability.remote_urls = {std::string(service_origin)};
  for (const auto& name : app_command_names()) {
    std::string dashed = name;
    for (char& c : dashed)
      if (c == '_') c = '-';
    m.capability.permissions.push_back("allow-" + dashed);
  }
  m.capability.permissions.push_back("notification:default");

  std::vector<std::string> keys = app_command_names();
  for (const auto& n : notification_command_names()) keys.push_back(n);
  // Each of the 26 names, ten of the program and sixteen for notifications, gets one local and one
  // remote grant, so the main window can call it from a local page or from the service origin.
  for (const auto& key : keys) {
    ResolvedCommand cmd;
    cmd.name = key;
    Grant local;
    local.local = true;
    local.windows = {glob_compile("main")};
    auto pattern = url_pattern_compile(service_origin);
    // The origin is a constant of the program: a pattern that does not compile is a
    // programming error.
    if (!pattern) throw std::logic_error(pattern.error().message);
    Grant remote;
    remote.local = false;
    remote.url = *pattern;
    remote.windows = {glob_compile("main")};
    cmd.grants = {local, remote};
    m.allowed.push_back(std::move(cmd));
  }
  return m;
}

namespace {
bool grant_matches(const Grant& g, const AccessCaller& caller) {
  // One match among the window or webview patterns is enough; a grant with both lists empty
  // matches no caller.
  bool window_ok = false;
  for (const auto& w : g.windows) window_ok = window_ok || w.matches(caller.window_label);
  for (const auto& w : g.webviews) window_ok = window_ok || w.matches(caller.webview_label);
  if (!window_ok) return false;
  if (g.local) return caller.local;
  return !caller.local && g.url && g.url->matches(caller.url);
}

// The result points into the table and holds only while the table is unchanged. With duplicate
// names the first entry wins.
const ResolvedCommand* find_command(const std::vector<ResolvedCommand>& table, std::string_view name) {
  for (const auto& c : table)
    if (c.name == name) return &c;
  return nullptr;
}
}  // namespace

Status access_check(const AccessManifest& manifest, std::string_view command, const AccessCaller& caller) {
  auto refuse = [&] { return Status(make_error("Command " + std::string(command) + " not allowed by ACL")); };
  // Denials come first, so a matching deny grant overrides an allow grant. If no deny grant
  // matches, the allowed table decides.
  if (const auto* denied = find_command(manifest.denied, command)) {
    for (const auto& g : denied->grants)
      if (grant_matches(g, caller)) return refuse();
  }
  const auto* entry = find_command(manifest.allowed, command);
  if (!entry) return refuse();
  for (const auto& g : entry->grants)
    if (grant_matches(g, caller)) return ok_status();
  return refuse();
}

}  // namespace eq::config
