// The TurboJPEG encoder behind the platform seam: baseline 4:2:0 images of BGRA frames,
// and clear errors for frames it cannot encode.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <vector>

#include "platform/jpeg.h"

namespace {

bool has_marker(const std::vector<std::uint8_t>& jpeg, std::uint8_t marker) {
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return true;
  return false;
}

TEST(JpegEncoder, EncodesBaselineSubsampledImagesOfTheFrameSize) {
  eq::platform::JpegEncoder encoder;
  // Two sizes in a row through one encoder: its output memory is reused and regrown.
  for (auto [w, h] : {std::pair<int, int>{1280, 720}, std::pair<int, int>{333, 77}, std::pair<int, int>{1, 1}}) {
    // Rows padded past the pixels: the stride is honoured.
    const int stride = w * 4 + 12;
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(stride) * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        std::uint8_t* p = &bgra[static_cast<std::size_t>(y) * stride + x * 4];
        p[0] = 200;  // blue
        p[1] = 30;
        p[2] = 10;
        p[3] = 255;
      }
    auto jpeg = encoder.jpeg_encode_bgra(bgra.data(), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
                                         stride, 85);
    ASSERT_TRUE(jpeg) << jpeg.error().message;
    EXPECT_TRUE(has_marker(jpeg.value(), 0xC0)) << "baseline";
    EXPECT_FALSE(has_marker(jpeg.value(), 0xC2)) << "not progressive";

    tjhandle d = tjInitDecompress();
    int dw = 0, dh = 0, sub = -1, cs = 0;
    ASSERT_EQ(tjDecompressHeader3(d, jpeg->data(), jpeg->size(), &dw, &dh, &sub, &cs), 0);
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    EXPECT_EQ(sub, TJSAMP_420);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(dw) * dh * 3);
    ASSERT_EQ(tjDecompress2(d, jpeg->data(), jpeg->size(), rgb.data(), dw, 0, dh, TJPF_RGB, 0), 0);
    tjDestroy(d);
    EXPECT_NEAR(rgb[0], 10, 12);
    EXPECT_NEAR(rgb[1], 30, 12);
    EXPECT_NEAR(rgb[2], 200, 12);
  }
}

TEST(JpegEncoder, RefusesFramesItCannotEncode) {
  eq::platform::JpegEncoder encoder;
  std::vector<std::uint8_t> pixels(64 * 64 * 4, 128);
  struct Case {
    const std::uint8_t* data;
    std::uint16_t w, h;
    int stride, quality;
  };
  const Case cases[] = {
      {nullptr, 8, 8, 32, 85},        {pixels.data(), 0, 8, 32, 85},  {pixels.data(), 8, 0, 32, 85},
      {pixels.data(), 8, 8, 31, 85},  {pixels.data(), 8, 8, 32, 0},   {pixels.data(), 8, 8, 32, 101},
  };
  for (const auto& c : cases) {
    auto jpeg = encoder.jpeg_encode_bgra(c.data, c.w, c.h, c.stride, c.quality);
    EXPECT_FALSE(jpeg) << c.w << "x" << c.h << " stride " << c.stride << " q " << c.quality;
  }
  EXPECT_TRUE(encoder.jpeg_encode_bgra(pixels.data(), 64, 64, 256, 85)) << "still usable after refusals";
}

}  // namespace
