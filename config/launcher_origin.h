// The launcher page names the service origin in a literal fixed when the program is built.
// A test build runs against a loopback service whose port is chosen at run time, so the page
// that it serves carries the origin the program runs with.
#pragma once

#include <string_view>

#include "config/embedded_assets.h"

namespace eq::config {

// `assets` with the launcher script's quoted `build_origin` literal replaced by `origin` and
// the script's hash source to match; unchanged when the script or the literal is not there.
EmbeddedAssets with_launcher_origin(EmbeddedAssets assets, std::string_view build_origin, std::string_view origin);

}  // namespace eq::config
