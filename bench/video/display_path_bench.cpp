// Per-frame cost of the display path (record lookup, liveness, mailbox test, JPEG encode,
// store, buffer release) at 1280 x 720, against a bare TurboJPEG encode of the same frame,
// interleaved in one run. Both run on this thread, so the ratio is taken from the thread's
// CPU time, which other work on a busy machine does not swing; wall-clock figures are
// printed beside it.
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_stats.h"
#include "native_video/frame_output.h"
#include "native_video/media_source.h"
#include "native_video/video_session_state.h"

constexpr double kRatioAim = 1.1;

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
  std::vector<double> display_ms, bare_ms, display_wall_ms, bare_wall_ms;
  std::size_t jpeg_bytes = 0;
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
      jpeg_bytes = source.pending_frame_slot.value.size();
      source.pending_frame_slot.value = {};  // the page polled
    }
    // The bare encode of the same frame.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    t0 = std::chrono::steady_clock::now();
    c0 = eq::bench::thread_cpu_ms();
    tjCompress2(tj, frame.data(), W, W * 4, H, TJPF_BGRA, &out, &size, TJSAMP_420, 85, 0);
    const double b = eq::bench::thread_cpu_ms() - c0;
    const double bw = eq::bench::ms_since(t0);
    tjFree(out);
    if (i >= 20) {  // warm-up
      display_ms.push_back(d);
      bare_ms.push_back(b);
      display_wall_ms.push_back(dw);
      bare_wall_ms.push_back(bw);
    }
  }
  tjDestroy(tj);
  const double dm = eq::bench::percentile(display_ms, 50), bm = eq::bench::percentile(bare_ms, 50);
  const double dmin = eq::bench::percentile(display_ms, 0), bmin = eq::bench::percentile(bare_ms, 0);
  const double dwm = eq::bench::percentile(display_wall_ms, 50), bwm = eq::bench::percentile(bare_wall_ms, 50);
  std::printf("frames: %d at %ux%u, JPEG %zu bytes\n", frames, W, H, jpeg_bytes);
  std::printf("thread CPU time: display path median %.3f ms, min %.3f ms; bare encode median %.3f ms, min %.3f ms\n",
              dm, dmin, bm, bmin);
  std::printf("wall clock:      display path median %.3f ms; bare encode median %.3f ms (ratio %.3f)\n", dwm, bwm,
              dwm / bwm);
  std::printf("ratio (thread CPU, minima): %.3f\n", dmin / bmin);
  std::printf("ratio (thread CPU, median): %.3f (aim: ratio <= %.2f) %s\n", dm / bm, kRatioAim,
              dm / bm <= kRatioAim ? "met" : "NOT MET");
  return 0;
}
