// TurboJPEG behind the encoder seam.
#include <turbojpeg.h>

#include <string>

#include "platform/jpeg.h"

namespace eq::platform {

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
  if (out_ != nullptr) tjFree(out_);
  if (handle_ != nullptr) tjDestroy(static_cast<tjhandle>(handle_));
}

Result<std::vector<std::uint8_t>> JpegEncoder::jpeg_encode_bgra(const std::uint8_t* pixels, std::uint16_t width,
                                                                std::uint16_t height, int stride, int quality) {
  if (handle_ == nullptr) return make_error("jpeg encoder unavailable");
  if (pixels == nullptr || width == 0 || height == 0) return make_error("jpeg: empty frame");
  if (stride < static_cast<int>(width) * 4) return make_error("jpeg: row stride shorter than the row");
  if (quality < 1 || quality > 100) return make_error("jpeg: quality out of range");

  // The worst-case size up front, so the library never reallocates behind our back.
  const unsigned long bound = tjBufSize(width, height, TJSAMP_420);
  if (bound == static_cast<unsigned long>(-1)) return make_error("jpeg: frame too large");
  if (out_capacity_ < bound) {
    if (out_ != nullptr) tjFree(out_);
    out_ = tjAlloc(static_cast<int>(bound));
    out_capacity_ = out_ != nullptr ? bound : 0;
    if (out_ == nullptr) return make_error("jpeg: out of memory");
  }
  unsigned long size = out_capacity_;
  unsigned char* out = out_;
  const int rc = tjCompress2(static_cast<tjhandle>(handle_), pixels, width, stride, height, TJPF_BGRA, &out, &size,
                             TJSAMP_420, quality, TJFLAG_NOREALLOC);
  if (rc != 0) return make_error(std::string("jpeg: ") + tjGetErrorStr2(static_cast<tjhandle>(handle_)));
  return std::vector<std::uint8_t>(out, out + size);
}

}  // namespace eq::platform
