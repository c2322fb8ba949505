// The runtime reads the protected stream only through these callbacks: ranged GETs to the
// service, the current range kept in memory, nothing delivered once the session is dead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "platform/result.h"

namespace eq::video {

inline constexpr std::uint64_t FIRST_RANGE_BYTES = 1048576;
inline constexpr std::uint64_t RANGE_BYTES = 4194304;
inline constexpr std::size_t READ_PIECE_BYTES = 65536;

// 40 to 100 bytes, each an ASCII letter, digit, '-' or '_'.
bool is_valid_video_token(std::string_view token);

// "<origin>/api/video/stream/<token>". Errors: invalid_video_token (tested first),
// invalid_video_origin (not https, no host, or user info).
Result<std::string> build_stream_url(std::string_view service_origin, std::string_view token);

// The range that a read at `position` asks for: inclusive offsets.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t length() const { return last - first + 1; }
};
// Requires position < size.
ByteRange next_range(std::uint64_t position, std::uint64_t size);
std::string range_header_value(const ByteRange& range);
std::string expected_content_range(const ByteRange& range, std::uint64_t size);

// The runtime's input callbacks; the opaque pointer is the session's MediaSource.
int media_open_cb(void* opaque, void** datap, std::uint64_t* sizep);
ssize_t media_read_cb(void* opaque, unsigned char* buf, std::size_t len);
int media_seek_cb(void* opaque, std::uint64_t offset);
void media_close_cb(void* opaque);

}  // namespace eq::video
