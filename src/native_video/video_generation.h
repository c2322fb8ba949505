// The process-wide counter of video sessions. Every open that passes its checks and every
// close moves it on; work of an older generation gives up.
#pragma once

#include <cstdint>

namespace eq::video {

std::uint64_t video_generation_current();
// Adds 1 and returns the new value: the caller's generation.
std::uint64_t video_generation_next();

}  // namespace eq::video
