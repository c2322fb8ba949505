// The shell's own origins: the custom scheme that serves the embedded launcher files and the
// scheme that carries the command bridge.
#pragma once

#include <cstddef>
#include <string_view>

namespace eq::shell_gtk {

inline constexpr std::string_view kLocalScheme = "eq-app";
inline constexpr std::string_view kLocalOrigin = "eq-app://localhost";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kIpcOrigin = "ipc://localhost";
// A command call's body larger than this is refused unread.
inline constexpr std::size_t kMaxCommandBody = 1024 * 1024;

}  // namespace eq::shell_gtk
