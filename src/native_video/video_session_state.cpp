#include "native_video/video_session_state.h"

namespace eq::video {

VideoSessionState::VideoSessionState(VideoOptions options) : options_(std::move(options)) {}

VideoSessionState::~VideoSessionState() {
  close_now();
  // A broken lock kept the player in the slot; nothing else can hold the lock by now.
  drop_native_player(std::move(slot_.player));
}

void VideoSessionState::close_now() {
  const std::uint64_t generation = next_generation();
  close_video_task(*this, generation);
}

}  // namespace eq::video
