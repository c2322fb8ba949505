// One video session's source: the stream address and client, the read state of the input
// callbacks, the heartbeat, the one-frame mailbox and the buffers lent to the runtime. The
// runtime holds its address as the opaque pointer of every callback, so it never moves.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/breakable_mutex.h"
#include "native_video/frame_buffer.h"
#include "native_video/video_timing.h"
#include "platform/http.h"
#include "platform/jpeg.h"

namespace eq::video {

class VideoSessionState;

template <class T>
struct Locked {
  BreakableMutex mutex;
  T value{};
};

// Read state of the input callbacks.
struct StreamState {
  // Storage for the current range, lent to its response: the client writes the body straight
  // in, ahead of the reads. Only its first `buffered` bytes count as read; its capacity is
  // kept for later ranges. Declared before the response, which must go first.
  std::unique_ptr<std::uint8_t[]> buffer;
  std::size_t buffer_capacity = 0;
  std::size_t buffered = 0;                 // bytes of the current range read so far
  platform::BlockingHttpResponse response;  // the GET being read; null between ranges
  std::optional<VideoClock::time_point> range_requested_at;
  std::uint64_t position = 0;      // the runtime's read offset
  std::uint64_t buffer_start = 0;  // stream offset of buffer[0]
  std::uint64_t range_end = 0;     // last offset of the current range, inclusive
};

struct MediaSource {
  MediaSource(const VideoSessionState& session, std::string url, platform::BlockingHttpClient client,
              std::uint64_t generation, std::uint64_t size);
  ~MediaSource();
  MediaSource(const MediaSource&) = delete;
  MediaSource& operator=(const MediaSource&) = delete;

  const VideoSessionState& session;  // outlives the source
  std::string url;
  platform::BlockingHttpClient client;
  std::uint64_t generation = 0;
  std::uint64_t size = 0;
  Locked<StreamState> stream;
  Locked<VideoClock::time_point> heartbeat;
  Locked<std::vector<std::uint8_t>> pending_frame_slot;
  Locked<std::unordered_map<void*, FrameBufferRecord>> frame_buffer_map;
  // Output size chosen by the format callback; both run on the runtime's video output thread.
  std::atomic<std::uint32_t> width{0};
  std::atomic<std::uint32_t> height{0};
  // Cleared when the session must end; never set again.
  std::atomic<bool> active{true};
  // The display callback's encoder (its state is kept between frames).
  std::mutex encoder_mutex;
  std::unique_ptr<platform::JpegEncoder> encoder;
};

// Ends the source for good: `active` cleared, and the exchange of a read in flight (and any
// later one) fails at once.
void end_source(MediaSource& source);

// Ends the session from a callback of the runtime's own threads: `active` cleared, and the
// session's read watch told, so that a read of the source waiting on the network is cut now
// instead of at its own time limit.
void deactivate_source(MediaSource& source);

// True once the session is over for good: a newer generation, or `active` cleared. A stale
// heartbeat is not an end, since a re-authorisation renews it.
bool is_source_ended(const MediaSource& source);

// True while the source's generation is the current one, `active` is set and its heartbeat
// (taken unbroken) is younger than the liveness limit.
bool is_source_alive(MediaSource& source);
// The same without waiting for the heartbeat's lock: none while another thread holds it.
std::optional<bool> try_source_alive(MediaSource& source);

}  // namespace eq::video
