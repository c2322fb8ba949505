// The frame path without the runtime: output sizes, the format, lock and display callbacks
// and the one-frame mailbox.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "native_video/frame_output.h"
#include "native_video/stream_input.h"
#include "native_video/media_source.h"
#include "native_video/video_session_state.h"

namespace {

using eq::video::FrameSize;
using eq::video::scaled_frame_size;

TEST(VideoFrameSize, ScalesDownIntoTheBoxAndRefusesOddSources) {
  const std::pair<FrameSize, std::optional<FrameSize>> cases[] = {
      {{1920, 1080}, FrameSize{1280, 720}},
      {{3840, 2160}, FrameSize{1280, 720}},
      {{1080, 1920}, FrameSize{405, 720}},
      {{1366, 768}, FrameSize{1280, 719}},
      {{1440, 1080}, FrameSize{960, 720}},
      {{640, 360}, FrameSize{640, 360}},
      {{640, 482}, FrameSize{640, 482}},
      {{1920, 1090}, FrameSize{1268, 720}},
      {{1920, 1088}, FrameSize{1270, 720}},
      {{8192, 1}, FrameSize{1280, 1}},
      {{1, 8192}, FrameSize{1, 720}},
      {{8192, 8192}, FrameSize{720, 720}},
      {{1, 1}, FrameSize{1, 1}},
      {{0, 100}, std::nullopt},
      {{100, 0}, std::nullopt},
      {{9000, 100}, std::nullopt},
      {{8193, 8192}, std::nullopt},
      {{100, 8193}, std::nullopt},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(scaled_frame_size(in.width, in.height), out) << in.width << "x" << in.height;
  }
}

struct VideoFrameCallbacks : ::testing::Test {
  eq::video::VideoSessionState session{eq::video::VideoOptions{"https://service.example", {}}};
  eq::video::MediaSource source{session, "https://service.example/api/video/stream/x", nullptr, session.generation(),
                                1000};
  void* opaque = &source;

  // Asks the format callback for `w` x `h` and returns what it answered.
  unsigned format(unsigned& w, unsigned& h, char* chroma, unsigned* pitches, unsigned* lines) {
    return eq::video::video_format_cb(&opaque, chroma, &w, &h, pitches, lines);
  }

  // One picture through lock and display, filled with one BGRA colour.
  void show_picture(std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    void* planes[4] = {};
    void* picture = eq::video::video_lock_cb(&source, planes);
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(planes[0], picture);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(picture) % 32, 0u);
    auto* px = static_cast<std::uint8_t*>(picture);
    const std::size_t n = static_cast<std::size_t>(source.width.load()) * source.height.load();
    for (std::size_t i = 0; i < n; ++i) {
      px[i * 4] = b;
      px[i * 4 + 1] = g;
      px[i * 4 + 2] = r;
      px[i * 4 + 3] = 255;
    }
    eq::video::video_display_cb(&source, picture);
  }

  std::vector<std::uint8_t> mailbox() {
    auto guard = source.pending_frame_slot.mutex.lock();
    return source.pending_frame_slot.value;
  }
};

struct Decoded {
  int width = 0, height = 0, subsampling = -1;
  std::vector<std::uint8_t> rgb;
};

Decoded decode(const std::vector<std::uint8_t>& jpeg) {
  Decoded d;
  tjhandle h = tjInitDecompress();
  int colorspace = 0;
  if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &d.width, &d.height, &d.subsampling, &colorspace) == 0) {
    d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
    if (tjDecompress2(h, jpeg.data(), jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0) != 0) d.rgb.clear();
  }
  tjDestroy(h);
  return d;
}

TEST_F(VideoFrameCallbacks, FormatCallbackAsksForScaledRv32) {
  unsigned w = 1920, h = 1090, pitches[4] = {}, lines[4] = {};
  char chroma[5] = {};
  ASSERT_EQ(format(w, h, chroma, pitches, lines), 1u);
  EXPECT_STREQ(chroma, "RV32");
  EXPECT_EQ(w, 1268u);
  EXPECT_EQ(h, 720u);
  EXPECT_EQ(pitches[0], 1268u * 4);
  EXPECT_EQ(lines[0], 720u);
  EXPECT_EQ(source.width.load(), 1268u);
  EXPECT_EQ(source.height.load(), 720u);
  EXPECT_EQ(opaque, &source) << "the opaque pointer is left as it was";

  unsigned bad_w = 9000, bad_h = 100;
  EXPECT_EQ(format(bad_w, bad_h, chroma, pitches, lines), 0u);
  unsigned zero_w = 0, some_h = 100;
  EXPECT_EQ(format(zero_w, some_h, chroma, pitches, lines), 0u);
}

TEST_F(VideoFrameCallbacks, MailboxKeepsTheFirstPictureUntilEmptied) {
  unsigned w = 640, h = 482, pitches[4] = {}, lines[4] = {};
  char chroma[5] = {};
  ASSERT_EQ(format(w, h, chroma, pitches, lines), 1u);

  show_picture(0, 0, 255);  // red
  auto first = mailbox();
  ASSERT_FALSE(first.empty());
  Decoded d = decode(first);
  EXPECT_EQ(d.width, 640);
  EXPECT_EQ(d.height, 482);
  EXPECT_EQ(d.subsampling, TJSAMP_420);
  ASSERT_FALSE(d.rgb.empty());
  EXPECT_GT(d.rgb[0], 240);  // blue, green, red bytes in memory: a red picture
  EXPECT_LT(d.rgb[1], 15);
  EXPECT_LT(d.rgb[2], 15);

  // A picture shown while the mailbox is full is dropped unencoded.
  show_picture(255, 0, 0);
  EXPECT_EQ(mailbox(), first);
  {
    auto guard = source.frame_buffer_map.mutex.lock();
    EXPECT_TRUE(source.frame_buffer_map.value.empty()) << "displayed buffers are freed";
  }

  // Emptied: the next picture fills it again.
  {
    auto guard = source.pending_frame_slot.mutex.lock();
    source.pending_frame_slot.value.clear();
  }
  show_picture(255, 0, 0);  // blue
  Decoded blue = decode(mailbox());
  ASSERT_FALSE(blue.rgb.empty());
  EXPECT_GT(blue.rgb[2], 240);
}

TEST_F(VideoFrameCallbacks, DisplayIgnoresUnknownPicturesAndDeadSources) {
  unsigned w = 64, h = 48, pitches[4] = {}, lines[4] = {};
  char chroma[5] = {};
  ASSERT_EQ(format(w, h, chroma, pitches, lines), 1u);

  int not_lent = 0;
  eq::video::video_display_cb(&source, &not_lent);
  eq::video::video_display_cb(&source, nullptr);
  EXPECT_TRUE(mailbox().empty());

  // Lent but never displayed: freed with the source (the leak checker watches this).
  void* planes[1] = {};
  ASSERT_NE(eq::video::video_lock_cb(&source, planes), nullptr);

  source.active.store(false);
  show_picture(0, 255, 0);
  EXPECT_TRUE(mailbox().empty()) << "a dead source encodes nothing";
}

TEST_F(VideoFrameCallbacks, MovedGenerationKillsTheSource) {
  unsigned w = 64, h = 48, pitches[4] = {}, lines[4] = {};
  char chroma[5] = {};
  ASSERT_EQ(format(w, h, chroma, pitches, lines), 1u);
  session.next_generation();
  show_picture(0, 255, 0);
  EXPECT_TRUE(mailbox().empty());
}

}  // namespace

namespace {

// Marks a lock broken the way a fault does: an exception escapes while it is held.
void break_lock(eq::BreakableMutex& mutex) {
  try {
    auto guard = mutex.lock();
    throw std::runtime_error("fault while holding the lock");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(mutex.broken());
}

TEST_F(VideoFrameCallbacks, BrokenLocksStopTheFramePathSafely) {
  unsigned w = 64, h = 48, pitches[4] = {}, lines[4] = {};
  char chroma[5] = {};
  ASSERT_EQ(format(w, h, chroma, pitches, lines), 1u);
  void* lent_planes[1] = {};
  void* lent = eq::video::video_lock_cb(&source, lent_planes);
  ASSERT_NE(lent, nullptr);

  break_lock(source.frame_buffer_map.mutex);
  void* planes[1] = {};
  EXPECT_EQ(eq::video::video_lock_cb(&source, planes), nullptr);
  EXPECT_NE(planes[0], nullptr) << "the runtime always gets memory to render into";
  eq::video::video_display_cb(&source, lent);  // left alone: the broken map is not trusted
  EXPECT_TRUE(mailbox().empty());
  eq::video::frame_buffer_free(lent);  // the broken map is not freed by the source either
}

TEST_F(VideoFrameCallbacks, BrokenMailboxEncodesNothing) {
  unsigned w = 64, h = 48, pitches[4] = {}, lines[4] = {};
  char chroma[5] = {};
  ASSERT_EQ(format(w, h, chroma, pitches, lines), 1u);
  break_lock(source.pending_frame_slot.mutex);
  show_picture(1, 2, 3);
  auto guard = source.pending_frame_slot.mutex.lock();
  EXPECT_TRUE(source.pending_frame_slot.value.empty());
}

TEST_F(VideoFrameCallbacks, BrokenHeartbeatOrStreamLockEndsReads) {
  {
    eq::video::MediaSource other(session, "https://service.example/x", nullptr, session.generation(), 10);
    break_lock(other.stream.mutex);
    void* per_stream = nullptr;
    std::uint64_t size = 0;
    EXPECT_EQ(eq::video::media_open_cb(&other, &per_stream, &size), 0) << "open still answers";
    EXPECT_EQ(size, 10u);
    unsigned char buf[4];
    EXPECT_EQ(eq::video::media_read_cb(&other, buf, sizeof buf), -1);
    EXPECT_EQ(eq::video::media_seek_cb(&other, 1), -1);
  }
  break_lock(source.heartbeat.mutex);
  EXPECT_FALSE(eq::video::is_source_alive(source));
}

}  // namespace
