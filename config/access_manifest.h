// The access manifest: which window, on which pages, may call which command. The shell
// applies it to every command call before the call reaches the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace eq::config {

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// A window-label pattern: '*' matches any run of characters, '?' one character.
struct Glob {
  std::string pattern;
  bool matches(std::string_view text) const;
};
Glob glob_compile(std::string_view pattern);

// A compiled URL pattern. Each component is a literal or "*" (anything). The scheme, host
// and port come from the pattern text; a path that is absent, empty or "/" and a query or
// fragment that is absent or empty become "*".
struct UrlPattern {
  std::string protocol;
  std::string hostname;
  std::string port;  // "" matches only the scheme's default port
  std::string pathname;
  std::string search;
  std::string hash;
  bool matches(std::string_view url) const;
};
// Fails for a text that is not an absolute URL.
Result<UrlPattern> url_pattern_compile(std::string_view text);

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = false;
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;
};

struct Grant {
  bool local = false;                      // local pages; otherwise remote with `url`
  std::optional<UrlPattern> url;
  std::vector<Glob> windows;
  std::vector<Glob> webviews;
};

struct ResolvedCommand {
  std::string name;
  std::vector<Grant> grants;
};

struct AccessManifest {
  std::vector<Permission> app_permissions;  // the program's own permission manifest
  Capability capability;
  std::vector<ResolvedCommand> allowed;     // keyed by the full name a page sends
  std::vector<ResolvedCommand> denied;      // empty
  bool has_app_manifest = true;
};

// The program's ten commands, in the manifest's order.
const std::vector<std::string>& app_command_names();
// The notification facility's sixteen commands, by the name a page sends.
const std::vector<std::string>& notification_command_names();
// The prefix that joins a facility's name and a command's name.
inline constexpr std::string_view kNotificationCommandPrefix = "notification:";

AccessManifest build_access_manifest(std::string_view service_origin);

// The caller of one command call, as the shell decided it.
struct AccessCaller {
  std::string window_label;
  std::string webview_label;
  bool local = false;
  std::string url;  // the page's address, for a remote page
};

// Success when a grant permits the call; otherwise the refusal "Command {} not allowed by ACL".
Status access_check(const AccessManifest& manifest, std::string_view command, const AccessCaller& caller);

}  // namespace eq::config
