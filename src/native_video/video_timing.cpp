/*
 * Holds one process-wide set of time limits as atomic millisecond counts, which a getter copies
 * out into a VideoTimings and a setter overwrites field by field, with no lock.
 */
#include "native_video/video_timing.h"

#include <atomic>
#include <cstdint>

namespace eq::video {

namespace {
// Each limit is read on its own by callbacks of several threads.
struct AtomicTimings {
  // Repeats the defaults of VideoTimings in milliseconds (15000 is 15 s), so a change to one
  // belongs in both.
  std::atomic<std::int64_t> liveness{15000};
  std::atomic<std::int64_t> play_reauth{12000};
  std::atomic<std::int64_t> stream_timeout{10000};
  std::atomic<std::int64_t> reauth_timeout{8000};
  std::atomic<std::int64_t> range_reuse{8000};
};

AtomicTimings& timings() {
  // Built on the first call, which the language makes thread-safe, so even another file's static
  // initialiser may call it.
  static AtomicTimings t;
  return t;
}
}  // namespace

// Not one snapshot: a concurrent set_video_timings can leave old and new limits mixed in the
// result.
VideoTimings video_timings() {
  auto& t = timings();
  VideoTimings v;
  v.liveness = std::chrono::milliseconds(t.liveness.load());
  v.play_reauth = std::chrono::milliseconds(t.play_reauth.load());
  v.stream_timeout = std::chrono::milliseconds(t.stream_timeout.load());
  v.reauth_timeout = std::chrono::milliseconds(t.reauth_timeout.load());
  v.range_reuse = std::chrono::milliseconds(t.range_reuse.load());
  return v;
}

void set_video_timings(const VideoTimings& v) {
  auto& t = timings();
  t.liveness.store(v.liveness.count());
  t.play_reauth.store(v.play_reauth.count());
  t.stream_timeout.store(v.stream_timeout.count());
  t.reauth_timeout.store(v.reauth_timeout.count());
  t.range_reuse.store(v.range_reuse.count());
}

}  // namespace eq::video
