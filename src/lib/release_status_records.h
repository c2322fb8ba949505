// The JSON records of the release-status exchange and the strict readers of the reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"

namespace eq {

struct ReleaseMonitorInfo {
  std::string state;
  bool download_ready = false;                     // downloadReady
  std::optional<std::string> grant_expires_at;     // grantExpiresAt
  std::optional<std::int64_t> remaining_downloads;  // remainingDownloads
};

struct ReleaseMonitorResponse {
  bool ok = false;
  std::optional<ReleaseMonitorInfo> release;
};

// {"email":"..."} without white space.
std::string serialize_release_status_request(std::string_view email);
// The whole body as one record (object or array form); unknown members are skipped, a
// repeated known member, a missing required one or a value of another type is invalid.
Result<ReleaseMonitorResponse> parse_release_monitor_response(std::string_view body);
Result<ReleaseMonitorInfo> deserialize_release_monitor_info(const platform::JsonNode& node);

// The owner's decision, when the reply carries one: true for an approval, false for a refusal.
std::optional<bool> release_decision(const ReleaseMonitorResponse& response);

}  // namespace eq
