#include "native_video/player_slot.h"

namespace eq::video {

PlayerSlot& native_player_slot() {
  static PlayerSlot* slot = new PlayerSlot();
  return *slot;
}

void close_video_task(std::uint64_t generation) {
  std::unique_ptr<NativePlayer> old;
  {
    auto& slot = native_player_slot();
    auto guard = slot.mutex.lock();
    if (guard.broken()) return;
    if (slot.player && slot.player->source && slot.player->source->generation < generation) {
      old = std::move(slot.player);
    }
  }
  drop_native_player(std::move(old));
}

}  // namespace eq::video
