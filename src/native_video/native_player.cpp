#include "native_video/native_player.h"

namespace eq::video {

void drop_native_player(std::unique_ptr<NativePlayer> player) {
  if (!player) return;
  // Callbacks still running inside the runtime give up at their next liveness test, and a
  // read waiting on the network is cut now: the stop below waits for it.
  if (player->source) end_source(*player->source);
  VideoRuntime& rt = player->runtime;
  if (player->media_player != nullptr) {
    rt.libvlc_media_player_stop(player->media_player);
    rt.libvlc_media_player_release(player->media_player);
    player->media_player = nullptr;
  }
  if (player->instance != nullptr) {
    rt.libvlc_release(player->instance);
    player->instance = nullptr;
  }
  unload_video_runtime(rt);
  player->source.reset();
}

}  // namespace eq::video
