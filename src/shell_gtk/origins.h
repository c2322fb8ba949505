// The shell's own origins: the custom scheme that serves the embedded launcher files and the
// scheme that carries the command bridge.
#pragma once

#include <string_view>

namespace eq::shell_gtk {

inline constexpr std::string_view kLocalScheme = "eq-app";
inline constexpr std::string_view kLocalOrigin = "eq-app://localhost";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kIpcOrigin = "ipc://localhost";

}  // namespace eq::shell_gtk
