// Per-frame cost of the display path (record lookup, liveness, mailbox test, JPEG encode,
// store, buffer release) at 1280 x 720, against a bare TurboJPEG encode of the same frame
// doing the same work: the accurate integer DCT, 4:2:0 and the same quality, into a buffer
// allocated once. Both outputs must have the same size, or the two did not do the same
// work and the run fails. Interleaved in one run on this thread, so the ratio is taken
// from the thread's CPU time, which other work on a busy machine does not swing;
// wall-clock figures are printed beside it.
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_stats.h"
#include "native_video/frame_output.h"
#include "native_video/media_source.h"
#include "native_video/video_session_state.h"

constexpr double kRatioGoal = 1.05;

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 400;
  constexpr unsigned W = 1280, H = 720;
  // A frame with detail: gradients and a moving pattern, like decoded video.
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(W) * H * 4);
  for (unsigned y = 0; y < H; ++y) {
    for (unsigned x = 0; x < W; ++x) {
      std::uint8_t* p = &frame[(static_cast<std::size_t>(y) * W + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / W);
      p[1] = static_cast<std::uint8_t>(y * 255 / H);
      p[2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
      p[3] = 255;
    }
  }

  eq::video::VideoSessionState session{eq::video::VideoOptions{"https://bench.invalid", {}}};
  eq::video::MediaSource source(session, "https://bench.invalid/x", nullptr, session.generation(), 1);
  unsigned w = W, h = H, pitches[4] = {}, lines[4] = {};
  char chroma[5] = {};
  void* opaque = &source;
  if (eq::video::video_format_cb(&opaque, chroma, &w, &h, pitches, lines) != 1) return 1;

  tjhandle tj = tjInitCompress();
  // The reference writes into memory it owns for the whole run, as the encoder behind the
  // display path keeps its output memory between frames.
  const unsigned long capacity = tjBufSize(W, H, TJSAMP_420);
  unsigned char* bare_out = tjAlloc(static_cast<int>(capacity));
  if (tj == nullptr || bare_out == nullptr) return 1;
  std::vector<double> display_ms, bare_ms, display_wall_ms, bare_wall_ms;
  std::vector<std::uint8_t> display_jpeg;
  unsigned long bare_size = 0;
  for (int i = 0; i < frames + 20; ++i) {
    // The display path: the runtime has rendered into a lent buffer.
    void* planes[1] = {};
    void* picture = eq::video::video_lock_cb(&source, planes);
    std::memcpy(picture, frame.data(), frame.size());
    auto t0 = std::chrono::steady_clock::now();
    double c0 = eq::bench::thread_cpu_ms();
    eq::video::video_display_cb(&source, picture);
    const double d = eq::bench::thread_cpu_ms() - c0;
    const double dw = eq::bench::ms_since(t0);
    {
      auto guard = source.pending_frame_slot.mutex.lock();
      display_jpeg = std::move(source.pending_frame_slot.value);  // the page polled
      source.pending_frame_slot.value = {};
    }
    // The bare encode of the same frame.
    unsigned long size = capacity;
    t0 = std::chrono::steady_clock::now();
    c0 = eq::bench::thread_cpu_ms();
    const int failed = tjCompress2(tj, frame.data(), W, W * 4, H, TJPF_BGRA, &bare_out, &size, TJSAMP_420,
                                   eq::video::FRAME_JPEG_QUALITY, TJFLAG_ACCURATEDCT | TJFLAG_NOREALLOC);
    const double b = eq::bench::thread_cpu_ms() - c0;
    const double bw = eq::bench::ms_since(t0);
    if (failed != 0) {
      std::fprintf(stderr, "TurboJPEG: %s\n", tjGetErrorStr2(tj));
      return 1;
    }
    bare_size = size;
    if (i >= 20) {  // warm-up
      display_ms.push_back(d);
      bare_ms.push_back(b);
      display_wall_ms.push_back(dw);
      bare_wall_ms.push_back(bw);
    }
  }
  const bool identical =
      display_jpeg.size() == bare_size && std::memcmp(display_jpeg.data(), bare_out, bare_size) == 0;
  tjFree(bare_out);
  tjDestroy(tj);
  std::printf("frames: %d at %ux%u; JPEG: display path %zu bytes, bare encode %lu bytes (%s)\n", frames, W, H,
              display_jpeg.size(), bare_size, identical ? "byte-identical" : "different bytes");
  if (display_jpeg.size() != bare_size) {
    std::fprintf(stderr, "the two encodes differ in size: they did not do the same work\n");
    return 1;
  }
  const double dm = eq::bench::percentile(display_ms, 50), bm = eq::bench::percentile(bare_ms, 50);
  const double dmin = eq::bench::percentile(display_ms, 0), bmin = eq::bench::percentile(bare_ms, 0);
  const double dwm = eq::bench::percentile(display_wall_ms, 50), bwm = eq::bench::percentile(bare_wall_ms, 50);
  std::printf("thread CPU time: display path median %.3f ms, min %.3f ms; bare encode median %.3f ms, min %.3f ms\n",
              dm, dmin, bm, bmin);
  std::printf("wall clock:      display path median %.3f ms; bare encode median %.3f ms (ratio %.3f)\n", dwm, bwm,
              dwm / bwm);
  std::printf("ratio (thread CPU, minima): %.3f\n", dmin / bmin);
  std::printf("ratio display path / TurboJPEG (thread CPU, median): %.3f (goal: <= %.2f) %s\n", dm / bm, kRatioGoal,
              dm / bm <= kRatioGoal ? "met" : "NOT MET");
  return 0;
}
