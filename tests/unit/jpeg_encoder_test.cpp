// The TurboJPEG encoder behind the platform seam: baseline 4:2:0 images of BGRA frames,
// and clear errors for frames it cannot encode.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <optional>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/jpeg.h"
#include "support/process_settings_restorer.h"

namespace {

// One marker segment of a JPEG image: the marker byte and its payload (after the length).
struct Segment {
  std::uint8_t marker;
  std::vector<std::uint8_t> payload;
};

// The segments in file order; restart markers inside scan data count as segments too.
std::vector<Segment> segments(const std::vector<std::uint8_t>& jpeg) {
  std::vector<Segment> out;
  std::size_t i = 0;
  while (i + 1 < jpeg.size()) {
    if (jpeg[i] != 0xFF) return out;  // not on a marker: malformed
    const std::uint8_t m = jpeg[i + 1];
    i += 2;
    if (m == 0xD8 || m == 0xD9) {
      out.push_back({m, {}});
      continue;
    }
    if (i + 2 > jpeg.size()) return out;
    const std::size_t length = (static_cast<std::size_t>(jpeg[i]) << 8) | jpeg[i + 1];
    if (length < 2 || i + length > jpeg.size()) return out;
    out.push_back({m, std::vector<std::uint8_t>(jpeg.begin() + i + 2, jpeg.begin() + i + length)});
    i += length;
    if (m != 0xDA) continue;
    // Entropy-coded data up to the next marker that is neither a stuffed 0xFF nor a restart.
    while (i + 1 < jpeg.size()) {
      if (jpeg[i] == 0xFF && jpeg[i + 1] != 0x00) {
        if (jpeg[i + 1] < 0xD0 || jpeg[i + 1] > 0xD7) break;
        out.push_back({jpeg[i + 1], {}});
        i += 2;
      } else {
        ++i;
      }
    }
  }
  return out;
}

// The luminance table of the JPEG standard (K.1), in zigzag order, scaled to a quality the
// way the IJG encoder does.
std::vector<std::uint8_t> luminance_table(int quality) {
  static const int k[64] = {16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40,
                            26, 24, 22, 22, 24, 49, 35, 37, 29, 40, 58, 51, 61, 60, 57, 51,
                            56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56, 80, 109, 81, 87,
                            95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
  const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  std::vector<std::uint8_t> table;
  for (int v : k) table.push_back(static_cast<std::uint8_t>(std::clamp((v * scale + 50) / 100, 1, 255)));
  return table;
}

// Checks what the page relies on: one baseline frame of three components, luminance 2 x 2
// and both chroma planes 1 x 1 (4:2:0), Huffman coding in a single scan without restarts,
// and the quality-85 luminance table.
void expect_baseline_420_q85(const std::vector<std::uint8_t>& jpeg, int width, int height) {
  auto segs = segments(jpeg);
  ASSERT_GE(segs.size(), 2u);
  EXPECT_EQ(segs.front().marker, 0xD8);
  EXPECT_EQ(segs.back().marker, 0xD9) << "the walk reached the end of the image";
  int frames = 0, scans = 0;
  bool luminance_checked = false;
  for (const auto& s : segs) {
    const std::uint8_t m = s.marker;
    SCOPED_TRACE(testing::Message() << "marker 0x" << std::hex << int(m));
    EXPECT_FALSE(m >= 0xC1 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC)
        << "only the baseline frame type (no extended, progressive, lossless or arithmetic frame)";
    EXPECT_NE(m, 0xCC) << "no arithmetic-coding conditioning";
    EXPECT_NE(m, 0xDD) << "no restart interval";
    EXPECT_FALSE(m >= 0xD0 && m <= 0xD7) << "no restart marker";
    if (m == 0xDA) ++scans;
    if (m == 0xC0) {
      ++frames;
      ASSERT_EQ(s.payload.size(), 15u);
      EXPECT_EQ(s.payload[0], 8) << "8-bit samples";
      EXPECT_EQ((s.payload[1] << 8) | s.payload[2], height);
      EXPECT_EQ((s.payload[3] << 8) | s.payload[4], width);
      EXPECT_EQ(s.payload[5], 3);
      EXPECT_EQ(s.payload[7], 0x22) << "luminance sampled 2 x 2";
      EXPECT_EQ(s.payload[10], 0x11);
      EXPECT_EQ(s.payload[13], 0x11);
    }
    // A DQT segment may hold several tables: 1 byte of precision and id, then 64 values.
    for (std::size_t at = 0; m == 0xDB && at + 65 <= s.payload.size(); at += 65) {
      if (s.payload[at] != 0x00) continue;
      EXPECT_EQ(std::vector<std::uint8_t>(s.payload.begin() + at + 1, s.payload.begin() + at + 65),
                luminance_table(85));
      luminance_checked = true;
    }
  }
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(scans, 1) << "one interleaved scan";
  EXPECT_TRUE(luminance_checked);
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
    expect_baseline_420_q85(jpeg.value(), w, h);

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

// TurboJPEG's own interface reads these variables on every encode; none of them may change
// the frames (progressive or arithmetic-coded images do not decode in browsers).
TEST(JpegEncoder, FramesStayBaselineWhateverTheEnvironmentSays) {
  const int w = 96, h = 64;
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < bgra.size(); ++i) bgra[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
  eq::platform::JpegEncoder encoder;
  auto reference = encoder.jpeg_encode_bgra(bgra.data(), w, h, w * 4, 85);
  ASSERT_TRUE(reference) << reference.error().message;

  const std::vector<std::vector<std::pair<std::string, std::string>>> environments = {
      {{"TJ_PROGRESSIVE", "1"}},
      {{"TJ_ARITHMETIC", "1"}},
      {{"TJ_OPTIMIZE", "1"}},
      {{"TJ_RESTART", "1"}},
      {{"TJ_RESTART", "2b"}},
      {{"TJ_PROGRESSIVE", "1"}, {"TJ_ARITHMETIC", "1"}, {"TJ_OPTIMIZE", "1"}, {"TJ_RESTART", "1"}},
  };
  for (const auto& vars : environments) {
    std::string names;
    for (const auto& [name, value] : vars) names += name + "=" + value + " ";
    SCOPED_TRACE(names);
    eq::test::ScopedEnv env(vars);
    // A fresh encoder and the one made before the variables were set.
    eq::platform::JpegEncoder fresh;
    for (auto* e : {&fresh, &encoder}) {
      auto jpeg = e->jpeg_encode_bgra(bgra.data(), w, h, w * 4, 85);
      ASSERT_TRUE(jpeg) << jpeg.error().message;
      expect_baseline_420_q85(jpeg.value(), w, h);
      EXPECT_EQ(jpeg.value(), reference.value()) << "the same bytes as without the variables";
    }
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
