// Baseline JPEG encoding of BGRA frames.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/result.h"

namespace eq::platform {

// An encoder keeps its state (and its output memory) between frames; one encoder per thread.
class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;
  // Encodes one 32-bit BGRA frame (rows of `stride` bytes) with 4:2:0 subsampling into a
  // baseline JPEG image, whatever the process environment says. `quality` is 1 to 100.
  Result<std::vector<std::uint8_t>> jpeg_encode_bgra(const std::uint8_t* pixels, std::uint16_t width,
                                                     std::uint16_t height, int stride, int quality);

 private:
  void* handle_ = nullptr;  // the compressor and its output memory, reused for every frame
};

}  // namespace eq::platform
