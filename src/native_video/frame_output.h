// Pictures leave the runtime only through these callbacks: scaled into 1280 x 720 at most,
// rendered into lent memory and encoded as JPEG into the one-frame mailbox when it is empty.
#pragma once

#include <cstdint>
#include <optional>

namespace eq::video {

inline constexpr std::uint32_t VIDEO_MAX_INPUT = 8192;
inline constexpr std::uint32_t VIDEO_OUTPUT_WIDTH = 1280;
inline constexpr std::uint32_t VIDEO_OUTPUT_HEIGHT = 720;
inline constexpr int FRAME_JPEG_QUALITY = 85;

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const FrameSize&) const = default;
};

// The output size for a source picture: scaled down to fit 1280 x 720, never enlarged.
// None for a zero side or a side above 8192.
std::optional<FrameSize> scaled_frame_size(std::uint32_t width, std::uint32_t height);

// The runtime's video callbacks; the opaque pointer is the session's MediaSource.
unsigned video_format_cb(void** opaque, char* chroma, unsigned* width, unsigned* height, unsigned* pitches,
                         unsigned* lines);
void* video_lock_cb(void* opaque, void** planes);
void video_display_cb(void* opaque, void* picture);

}  // namespace eq::video
