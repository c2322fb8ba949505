/*
 * Keeps one atomic counter; fetch_add returns the old value, so the first advance yields 1.
 */
#include "native_video/video_generation.h"

#include <atomic>

namespace eq::video {

namespace {
std::atomic<std::uint64_t> g_video_generation{0};
}

std::uint64_t video_generation_current() { return g_video_generation.load(); }

std::uint64_t video_generation_next() { return g_video_generation.fetch_add(1) + 1; }

}  // namespace eq::video
