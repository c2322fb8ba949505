// The video error codes that reach the page, and the mapping of the service's refusals.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace eq::video::errors {

inline constexpr std::string_view kUntrustedWindow = "untrusted_window";
inline constexpr std::string_view kInvalidOrigin = "invalid_origin";
inline constexpr std::string_view kWindowProtectionFailed = "window_protection_failed";
inline constexpr std::string_view kRuntimePathFailed = "runtime_path_failed";
inline constexpr std::string_view kNativeVideoFailed = "native_video_failed";
inline constexpr std::string_view kInvalidVideoToken = "invalid_video_token";
inline constexpr std::string_view kInvalidVideoOrigin = "invalid_video_origin";
inline constexpr std::string_view kVideoNetworkFailed = "video_network_failed";
inline constexpr std::string_view kNetworkFailed = "network_failed";
inline constexpr std::string_view kVideoSizeMissing = "video_size_missing";
inline constexpr std::string_view kVideoBusy = "video_busy";
inline constexpr std::string_view kVideoOpenCancelled = "video_open_cancelled";
inline constexpr std::string_view kNativeRuntimeMissing = "native_runtime_missing";
inline constexpr std::string_view kNativeRuntimeInvalid = "native_runtime_invalid";
inline constexpr std::string_view kNativeRuntimeFailed = "native_runtime_failed";
inline constexpr std::string_view kNativeMediaFailed = "native_media_failed";
inline constexpr std::string_view kNativePlayerFailed = "native_player_failed";
inline constexpr std::string_view kVideoNotOpen = "video_not_open";
inline constexpr std::string_view kSessionExpired = "session_expired";
inline constexpr std::string_view kVideoPlayFailed = "video_play_failed";
inline constexpr std::string_view kInvalidSeek = "invalid_seek";
inline constexpr std::string_view kInvalidVideoAction = "invalid_video_action";
inline constexpr std::string_view kVideoAccessDenied = "video_access_denied";
inline constexpr std::string_view kLinkUnavailable = "link_unavailable";
inline constexpr std::string_view kRateLimited = "rate_limited";

}  // namespace eq::video::errors

namespace eq::video {

// The response header in which the service names the reason of a refusal.
inline constexpr std::string_view kVideoErrorHeader = "x-emberquaint-video-error";

// The code for a refused HEAD: a reason that is one of the service's own codes passes
// unchanged (exact, case-sensitive); otherwise 401 gives session_expired, 429 rate_limited
// and any other status link_unavailable. A reason with bytes other than visible ASCII and
// tab counts as absent.
std::string map_video_error(int status, std::optional<std::string_view> reason);

}  // namespace eq::video
