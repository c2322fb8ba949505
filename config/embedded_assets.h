// The launcher page files held inside the program, brotli-compressed, with the hash sources
// that the content security policy needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace eq::config {

inline constexpr std::string_view kLauncherDocument = "/index.html";
inline constexpr std::string_view kLauncherScript = "/assets/index-CqPpVv0J.js";
inline constexpr std::string_view kLauncherStyles = "/assets/index-BzFtc0PZ.css";
inline constexpr std::string_view kProductMark = "/assets/emberquaint-mark-C0gAQyzw.png";

struct EmbeddedAssets {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;  // path, brotli bytes
  std::vector<std::string> global_script_hashes;                         // 'sha256-…'
  std::vector<std::pair<std::string, std::vector<std::string>>> page_script_hashes;
  const std::vector<std::uint8_t>* find(std::string_view path) const;
};

// The set compiled into this program (generated at build time).
EmbeddedAssets embedded_asset_set();

// The default window icon: 32 x 32 RGBA, rows from the top (generated at build time).
const std::vector<std::uint8_t>& default_window_icon_rgba();

}  // namespace eq::config
