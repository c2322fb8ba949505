/*
 * Closes by generation, so a late close spares a newer player.
 */
#include "native_video/player_slot.h"

#include "native_video/video_session_state.h"

namespace eq::video {

void close_video_task(VideoSessionState& session, std::uint64_t generation) {
  std::unique_ptr<NativePlayer> old;
  {
    auto& slot = session.slot();
    auto guard = slot.mutex.lock();
    if (guard.broken()) return;
    // With generation 5, a player of generation 4 is taken and one of 5 stays.
    if (slot.player && slot.player->source && slot.player->source->generation < generation) {
      old = std::move(slot.player);
    }
  }
  drop_native_player(std::move(old));
}

}  // namespace eq::video
