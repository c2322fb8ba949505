// Everything the video player keeps between calls: the player slot, the generation counter
// of sessions, the time limits and the service that streams are read from. One per viewer;
// it outlives every source it installs, since each source refers back to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "native_video/player_slot.h"
#include "native_video/read_watch.h"
#include "native_video/video_timing.h"
#include "platform/http.h"

namespace eq::video {

struct VideoOptions {
  std::string service_origin;
  VideoTimings timings;
  platform::HttpEngine* http_engine = nullptr;  // the stream's clients run on it (the viewer's)
  platform::Runtime* runtime = nullptr;          // the open, control and close tasks run on it (the viewer's)
};

class VideoSessionState {
 public:
  explicit VideoSessionState(VideoOptions options);
  ~VideoSessionState();
  VideoSessionState(const VideoSessionState&) = delete;
  VideoSessionState& operator=(const VideoSessionState&) = delete;

  // Lock order: the slot's lock before any lock of a source.
  PlayerSlot& slot() { return slot_; }

  // Work that belongs to an older generation gives up.
  std::uint64_t generation() const { return generation_.load(); }
  // Adds 1 and returns the new value: the caller's generation. A read of an older source
  // that waits on the network is cut at once.
  std::uint64_t next_generation() {
    const std::uint64_t generation = generation_.fetch_add(1) + 1;
    read_watch_.poke();
    return generation;
  }
  // Where the sources' reads register their network waits.
  ReadWatch& read_watch() const { return read_watch_; }

  // Constant after construction.
  const VideoTimings& timings() const { return options_.timings; }
  const std::string& service_origin() const { return options_.service_origin; }
  platform::HttpEngine* http_engine() const { return options_.http_engine; }
  platform::Runtime& runtime() const { return *options_.runtime; }

  // Ends the session now, on the calling thread: a new generation, and the installed player
  // (if any) stopped and released. The owner's last step before it goes.
  void close_now();

  // Test seam: called each time the control task has let go of the slot's lock with its
  // action still to do. Set before any control runs.
  void set_control_unlocked_hook(std::function<void()> hook) { control_unlocked_hook_ = std::move(hook); }
  void control_unlocked() const {
    if (control_unlocked_hook_) control_unlocked_hook_();
  }

 private:
  const VideoOptions options_;
  std::atomic<std::uint64_t> generation_{0};
  std::function<void()> control_unlocked_hook_;
  mutable ReadWatch read_watch_;  // before the slot: it goes after every source
  PlayerSlot slot_;  // last: its player's source refers to this object
};

}  // namespace eq::video
