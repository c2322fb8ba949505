/*
 * Carries a picture from the runtime to the JPEG mailbox. The format callback fixes the output
 * size and stores it in the source; the lock callback allocates a buffer of that size and records
 * it in frame_buffer_map; the display callback takes that record out, encodes the pixels and frees
 * the buffer. The buffer's address doubles as the picture handle that ties the last two together.
 * An exception ends the session through deactivate_source instead of unwinding into the runtime.
 */
#include "native_video/frame_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "native_video/media_source.h"

namespace eq::video {

namespace {

// Where the runtime renders a picture that could not be lent a buffer of its own: the
// runtime writes through the plane pointer whatever the lock callback answers, so it must
// always point at memory large enough for the biggest output picture. Nothing reads it.
alignas(FRAME_BUFFER_ALIGN) unsigned char g_discard_picture[VIDEO_OUTPUT_WIDTH * VIDEO_OUTPUT_HEIGHT * 4];

// A very flat picture would lose a side to truncation: 8192 x 2 has factor 0.15625, so its height
// becomes 0.3125, then 0, and is raised to 1.
std::uint32_t scale_side(std::uint32_t side, double factor) {
  const double scaled = std::trunc(static_cast<double>(side) * factor);
  const double clamped = std::clamp(scaled, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(clamped));
}

struct BufferFree {
  void operator()(void* p) const { frame_buffer_free(p); }
};
using OwnedBuffer = std::unique_ptr<void, BufferFree>;

void display_picture(MediaSource& source, void* picture) {
  FrameBufferRecord record;
  {
    auto guard = source.frame_buffer_map.mutex.lock();
    if (guard.broken()) return;
    auto it = source.frame_buffer_map.value.find(picture);
    if (it == source.frame_buffer_map.value.end()) return;
    record = it->second;
    // With the record gone this call alone owns the buffer, and the source's destructor cannot
    // free it a second time.
    source.frame_buffer_map.value.erase(it);
  }
  // Every return below now frees the buffer, whether or not the picture was encoded.
  OwnedBuffer buffer(record.buffer);
  if (!is_source_alive(source)) return;
  {
    // A full mailbox drops the picture before the costly encode. The lock is not held while
    // encoding, so emptiness is tested again before the image is stored.
    auto guard = source.pending_frame_slot.mutex.lock();
    if (guard.broken() || !source.pending_frame_slot.value.empty()) return;
  }
  Result<std::vector<std::uint8_t>> image = make_error("no encoder");
  {
    std::lock_guard<std::mutex> encoder_guard(source.encoder_mutex);
    if (!source.encoder) source.encoder = std::make_unique<platform::JpegEncoder>();
    image = source.encoder->jpeg_encode_bgra(static_cast<const std::uint8_t*>(record.buffer), record.width,
                                             record.height, static_cast<int>(record.width) * 4, FRAME_JPEG_QUALITY);
  }
  if (!image) return;
  auto guard = source.pending_frame_slot.mutex.lock();
  if (guard.broken()) return;
  if (source.pending_frame_slot.value.empty()) source.pending_frame_slot.value = std::move(image.value());
}

}  // namespace

std::optional<FrameSize> scaled_frame_size(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || width > VIDEO_MAX_INPUT || height == 0 || height > VIDEO_MAX_INPUT) return std::nullopt;
  // The tighter side decides: 1024 x 1440 gives ratios 1.25 and 0.5, hence 512 x 720. The 1.0
  // keeps small pictures at their own size.
  const double factor = std::min({static_cast<double>(VIDEO_OUTPUT_WIDTH) / static_cast<double>(width),
                                  static_cast<double>(VIDEO_OUTPUT_HEIGHT) / static_cast<double>(height), 1.0});
  return FrameSize{scale_side(width, factor), scale_side(height, factor)};
}

unsigned video_format_cb(void** opaque, char* chroma, unsigned* width, unsigned* height, unsigned* pitches,
                         unsigned* lines) {
  if (opaque == nullptr || *opaque == nullptr || chroma == nullptr || width == nullptr || height == nullptr ||
      pitches == nullptr || lines == nullptr) {
    return 0;
  }
  auto* source = static_cast<MediaSource*>(*opaque);
  try {
    auto size = scaled_frame_size(*width, *height);
    if (!size) return 0;
    *width = size->width;
    *height = size->height;
    std::memcpy(chroma, "RV32", 4);
    // The pitch is in bytes, four to a pixel: a width of 1280 gives 5120.
    pitches[0] = size->width * 4;
    lines[0] = size->height;
    source->width.store(size->width);
    source->height.store(size->height);
    return 1;
  } catch (...) {
    deactivate_source(*source);
    return 0;
  }
}

void* video_lock_cb(void* opaque, void** planes) {
  if (planes == nullptr) return nullptr;
  planes[0] = g_discard_picture;
  auto* source = static_cast<MediaSource*>(opaque);
  if (source == nullptr) return nullptr;
  try {
    // The narrowing loses nothing, since the format callback stores sides of at most 1280 and 720.
    const auto width = static_cast<std::uint16_t>(source->width.load());
    const auto height = static_cast<std::uint16_t>(source->height.load());
    std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
    if (bytes == 0) bytes = 1;
    OwnedBuffer buffer(frame_buffer_alloc(bytes));
    if (!buffer) return nullptr;
    {
      auto guard = source->frame_buffer_map.mutex.lock();
      if (guard.broken()) return nullptr;
      source->frame_buffer_map.value.emplace(buffer.get(),
                                             FrameBufferRecord{FRAME_BUFFER_ALIGN, bytes, buffer.get(), width, height});
    }
    planes[0] = buffer.get();
    // Ownership passes to the map record only here; had emplace thrown, OwnedBuffer would have
    // freed the memory.
    return buffer.release();
  } catch (...) {
    deactivate_source(*source);
    return nullptr;
  }
}

void video_display_cb(void* opaque, void* picture) {
  auto* source = static_cast<MediaSource*>(opaque);
  if (source == nullptr || picture == nullptr) return;
  try {
    display_picture(*source, picture);
  } catch (...) {
    deactivate_source(*source);
  }
}

}  // namespace eq::video
