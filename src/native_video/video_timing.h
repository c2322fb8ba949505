// The session's time limits. The program keeps the defaults; tests pass shorter ones to the
// session that they build.
#pragma once

#include <chrono>

namespace eq::video {

using VideoClock = std::chrono::steady_clock;

struct VideoTimings {
  // A source stays alive while its heartbeat is younger than this.
  std::chrono::milliseconds liveness{15000};
  // "play" re-authorises first once the last authorisation is at least this old.
  std::chrono::milliseconds play_reauth{12000};
  // Every request of the session's HTTP client (the open HEAD and the ranged GETs).
  std::chrono::milliseconds stream_timeout{10000};
  // The re-authorisation HEAD.
  std::chrono::milliseconds reauth_timeout{8000};
  // An open ranged response is read further only while its range is younger than this.
  std::chrono::milliseconds range_reuse{8000};
};

}  // namespace eq::video
