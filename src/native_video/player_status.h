// The reply of native_video_control.
#pragma once

#include <string>

namespace eq::video {

struct PlayerStatus {
  bool playing = false;
  double seconds = 0;
  double duration = 0;
};

// {"playing":…,"seconds":…,"duration":…} in this order.
std::string serialize_player_status(const PlayerStatus& status);

}  // namespace eq::video
