// The process-wide session slot and closing.
#pragma once

#include <cstdint>
#include <memory>

#include "lib/breakable_mutex.h"
#include "native_video/native_player.h"

namespace eq::video {

struct PlayerSlot {
  BreakableMutex mutex;
  std::unique_ptr<NativePlayer> player;
};

// Lives for the whole process and is never destroyed, so a player still installed at exit
// is not torn down under the runtime's running threads.
PlayerSlot& native_player_slot();

// Takes the installed player out of the slot when it is older than `generation` and
// destroys it outside the lock.
void close_video_task(std::uint64_t generation);

}  // namespace eq::video
