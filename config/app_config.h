// The program's fixed configuration: identity, package information, the one window's
// definition, the security settings and the page location. Nothing is read at run time
// (but a test build's service origin).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/build_settings.h"

namespace eq::config {

inline constexpr std::string_view kProductName = "Emberquaint Secure Viewer";
inline constexpr std::string_view kVersion = "0.3.26";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kUserAgent = "EmberquaintSecureViewer/0.3.26";
// The program's own download request carries an older version in its user agent.
inline constexpr std::string_view kDownloadUserAgent = "EmberquaintSecureViewer/0.3.19";

// The service origin without a trailing '/'. Test builds take EQ_SERVICE_ORIGIN from the
// environment when it is set (read on every call).
std::string service_origin();
std::string app_identifier();

struct Version {
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string pre_release;
  std::string build;
  bool operator==(const Version&) const = default;
};
// Semantic-version parsing; none for text that is not a version.
std::optional<Version> version_parse(std::string_view text);

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// One window definition. Unset values leave the shell's defaults.
struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;
  std::string title;
  std::string user_agent;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  std::optional<int> max_width, max_height, x, y;
  bool center = false;
  bool maximized = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true;
  bool visible = true, focus = true, focusable = true;
  bool fullscreen = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, skip_taskbar = false;
  bool content_protected = false;
  bool devtools = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool incognito = false;
  bool use_https_scheme = false;
  bool drag_drop_enabled = true;
  bool javascript_disabled = false;
  bool general_autofill_enabled = true;
};

struct SecurityConfig {
  // The policy text before the shell's IPC origin is appended.
  std::string csp_prefix;
  bool dev_csp = false;
  bool freeze_prototype = false;
  bool dangerous_disable_csp_modification = false;
  bool asset_protocol_enabled = false;
  std::string ipc_pattern = "plain";
  std::vector<std::string> capabilities;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::string frontend_dist;
  bool with_global_api = true;
  std::vector<std::string> bundle_icons;
};

AppConfig app_config();
PackageInfo package_info();
WindowConfig main_window_config();

// The policy for the embedded pages: the fixed text, one blank and the IPC origin.
std::string content_security_policy(std::string_view ipc_origin);
// The policy as sent with an embedded HTML document: the script hash sources added to
// script-src.
std::string content_security_policy_for_document(std::string_view ipc_origin,
                                                 const std::vector<std::string>& script_hashes);

}  // namespace eq::config
