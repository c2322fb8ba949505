/*
 * Turns a refusal of the service, given as an HTTP status and an optional reason, into one error
 * code for the page.
 */
#include "native_video/video_errors.h"

#include <array>

namespace eq::video {

namespace {
constexpr std::array<std::string_view, 13> kServerCodes = {
    "link_unavailable", "recipient_denied",    "view_limit",       "session_limit",   "recipient_limit",
    "rate_limited",     "limiter_unavailable", "plan_unavailable", "bandwidth_limit", "storage_unavailable",
    "protection_failed", "format_unavailable", "session_expired",
};

bool is_header_text(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}
}  // namespace

std::string map_video_error(int status, std::optional<std::string_view> reason) {
  if (reason && is_header_text(*reason)) {
    // Only a listed code passes through: status 429 with "view_limit" gives view_limit, while 429
    // with "View_Limit" matches nothing and falls to rate_limited below. An empty reason matches
    // nothing either.
    for (std::string_view code : kServerCodes) {
      if (*reason == code) return std::string(code);
    }
  }
  if (status == 401) return std::string(errors::kSessionExpired);
  if (status == 429) return std::string(errors::kRateLimited);
  return std::string(errors::kLinkUnavailable);
}

}  // namespace eq::video
