// Placeholder until the video player lands; replaced by its implementation.
#include "native_video/video_session.h"

namespace eq::video {

void close_video() {}

platform::Task<void> native_video_open_task(platform::CommandCall call) {
  platform::command_reply_error(call, "native_video_failed");
  co_return;
}

platform::Task<void> native_video_control_task(platform::CommandCall call) {
  platform::command_reply_error(call, "native_video_failed");
  co_return;
}

Result<std::vector<std::uint8_t>> native_video_frame(platform::Shell&, const std::string&) {
  return std::vector<std::uint8_t>{};
}

}  // namespace eq::video
