// The application context from which the shell is built.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/access_manifest.h"
#include "config/app_config.h"
#include "config/embedded_assets.h"

namespace eq::config {

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  WindowIcon default_window_icon;
  EmbeddedAssets assets;
  AccessManifest manifest;
  // The shell's page API scripts, injected in this order into every page's top-level
  // document: the global API with the command call, then the dialog and notification APIs.
  std::vector<std::string> page_api_scripts;
};

// Built once, on the context thread. A constant that does not parse is a programming error
// and throws.
AppContext build_app_context(EmbeddedAssets assets);

// The shell's page API scripts (the shell's own text).
std::vector<std::string> page_api_scripts();

}  // namespace eq::config
