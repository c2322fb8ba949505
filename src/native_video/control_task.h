// The blocking work of native_video_control: re-authorise when due, carry out one action
// and report the player's state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "native_video/player_status.h"
#include "platform/result.h"

namespace eq::video {

class VideoSessionState;

// The time "seek" asks for, in milliseconds: none unless the value is present, finite and
// not negative; truncated towards zero and saturating at the largest 64-bit value.
std::optional<std::int64_t> seek_target_millis(std::optional<double> seconds);
// The time actually set: the target, but never past the length (a negative length counts
// as 0).
std::int64_t seek_time_millis(std::int64_t target, std::int64_t length);

// Checks the session and applies the action within one hold of the session lock, so the
// action reaches the session that was checked or none. A re-authorisation that is due runs
// first, with the lock released during its request.
Result<PlayerStatus> control_video_task(VideoSessionState& session, const std::string& action,
                                        std::optional<double> value);

}  // namespace eq::video
