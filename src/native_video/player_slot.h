// The session's player slot and closing.
#pragma once

#include <cstdint>
#include <memory>

#include "lib/breakable_mutex.h"
#include "native_video/native_player.h"

namespace eq::video {

class VideoSessionState;

struct PlayerSlot {
  BreakableMutex mutex;
  std::unique_ptr<NativePlayer> player;
};

// Takes the installed player out of the slot when it is older than `generation` and
// destroys it outside the lock.
void close_video_task(VideoSessionState& session, std::uint64_t generation);

}  // namespace eq::video
