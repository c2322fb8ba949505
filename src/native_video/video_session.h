// The protected-video session behind the three video commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/command.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "native_video/video_session_state.h"

namespace eq::video {

// Ends any open video: bumps the generation and stops the player on the blocking pool
// without waiting.
void close_video(VideoSessionState& session);

platform::Task<void> native_video_open_task(VideoSessionState& session, platform::CommandCall call);
platform::Task<void> native_video_control_task(VideoSessionState& session, platform::CommandCall call);
// Answers at once: the newest JPEG frame, or empty bytes.
Result<std::vector<std::uint8_t>> native_video_frame(VideoSessionState& session, platform::CommandContext& app,
                                                     const std::string& window_label);

}  // namespace eq::video
