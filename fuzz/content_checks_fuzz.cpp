// Properties of the checks that the video stream's replies must pass:
// - an accepted Content-Length is an optional '+' and decimal digits whose value it is, and
//   never 0;
// - for any position inside a stream, the range asked for starts there, stays inside the
//   stream and is never longer than a range may be, and its expected content-range text
//   names exactly that range.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "native_video/open_task.h"
#include "native_video/stream_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto n = eq::video::parse_content_length(text)) {
    std::string_view digits = text;
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty() || *n == 0) std::abort();
    std::uint64_t v = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') std::abort();
      if (v > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) std::abort();
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v != *n) std::abort();
  }

  if (size >= 16) {
    std::uint64_t position, total;
    std::memcpy(&position, data, 8);
    std::memcpy(&total, data + 8, 8);
    if (total == 0) return 0;
    position %= total;
    auto range = eq::video::next_range(position, total);
    if (range.first != position || range.last < range.first || range.last >= total) std::abort();
    if (range.length() > eq::video::RANGE_BYTES) std::abort();
    char expected[96];
    std::snprintf(expected, sizeof expected, "bytes %" PRIu64 "-%" PRIu64 "/%" PRIu64, range.first, range.last, total);
    if (eq::video::expected_content_range(range, total) != expected) std::abort();
  }
  return 0;
}
