// The picture buffers lent to the video runtime: 32-byte aligned, one per picture.
#pragma once

#include <cstddef>
#include <cstdint>

namespace eq::video {

inline constexpr std::size_t FRAME_BUFFER_ALIGN = 32;

struct FrameBufferRecord {
  std::size_t alignment = FRAME_BUFFER_ALIGN;
  std::size_t byte_size = 0;
  void* buffer = nullptr;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

// A buffer of `byte_size` bytes (at least 1) aligned to 32 bytes, or none when the memory
// cannot be had.
void* frame_buffer_alloc(std::size_t byte_size);
void frame_buffer_free(void* buffer);

}  // namespace eq::video
