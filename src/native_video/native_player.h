// The one player of the process: the runtime objects, the runtime binding they came from
// and the source that the runtime's callbacks read.
#pragma once

#include <memory>

#include "native_video/media_source.h"
#include "native_video/video_runtime.h"
#include "native_video/video_timing.h"

namespace eq::video {

struct NativePlayer {
  vlc_instance* instance = nullptr;
  vlc_media_player* media_player = nullptr;
  VideoRuntime runtime;
  std::unique_ptr<MediaSource> source;
  VideoClock::time_point last_authorized;
};

// Stops and releases the runtime objects, unloads the library and only then frees the
// source. Does nothing for an empty value.
void drop_native_player(std::unique_ptr<NativePlayer> player);

}  // namespace eq::video
