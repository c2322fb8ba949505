/*
 * Carries out one player action, such as play, pause or seek, and returns the player's state
 * afterwards. The installed player is checked under the session slot's lock; if no fresh
 * authorisation is due, the action is applied in that same hold. Otherwise the client, URL and
 * generation are copied out, a HEAD request runs without the lock, and the lock is taken again to
 * confirm that the same source is still current. A refused request deactivates that source instead
 * of acting.
 */
#include "native_video/control_task.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "native_video/player_slot.h"
#include "native_video/video_errors.h"
#include "native_video/video_session_state.h"
#include "platform/http.h"

namespace eq::video {

namespace {

Error code(std::string_view c) { return make_error(std::string(c)); }

// Converts a millisecond count to signed 64 bits: truncation towards zero, not-a-number
// gives 0, out-of-range values saturate.
std::int64_t saturating_millis(double millis) {
  // Casting a not-a-number or out-of-range double to an integer is undefined, so these cases are
  // settled before the cast.
  if (std::isnan(millis)) return 0;
  constexpr double kMax = 9223372036854775807.0;  // rounds to 2^63
  if (millis >= kMax) return std::numeric_limits<std::int64_t>::max();
  if (millis <= -kMax) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(millis);
}

// A negative time or length, which libVLC gives when there is no media, reads as 0 seconds.
double seconds_from_millis(std::int64_t millis) { return static_cast<double>(std::max<std::int64_t>(millis, 0)) / 1000.0; }

PlayerStatus report(const NativePlayer& player) {
  const VideoRuntime& rt = player.runtime;
  PlayerStatus status;
  status.playing = rt.libvlc_media_player_get_state(player.media_player) == kStatePlaying;
  status.seconds = seconds_from_millis(rt.libvlc_media_player_get_time(player.media_player));
  status.duration = seconds_from_millis(rt.libvlc_media_player_get_length(player.media_player));
  return status;
}

// Copied out under the slot lock so that the request needs no reference to the player, which may
// be replaced while it runs.
struct Reauthorisation {
  platform::BlockingHttpClient client;
  std::string url;
  std::uint64_t generation = 0;
};

// The outcome of the re-authorisation HEAD: nothing, or the error code.
Status send_reauthorisation(const Reauthorisation& reauth, std::chrono::milliseconds timeout) {
  auto reply = platform::blocking_http_send(reauth.client, platform::blocking_http_request("HEAD", reauth.url),
                                            timeout);
  if (!reply) return code(errors::kNetworkFailed);
  const auto& head = platform::blocking_http_head(reply.value());
  if (head.status >= 200 && head.status <= 299) return ok_status();
  auto reason = platform::http_header_text(head, kVideoErrorHeader);
  return make_error(map_video_error(head.status, reason ? std::optional<std::string_view>(*reason) : std::nullopt));
}

}  // namespace

// None for a missing, negative or non-finite position; 1.5 seconds gives 1500.
std::optional<std::int64_t> seek_target_millis(std::optional<double> seconds) {
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return std::nullopt;
  return saturating_millis(*seconds * 1000.0);
}

// Keeps the target within the media: with a length of 60000, a target of 90000 becomes 60000. A
// negative length counts as 0.
std::int64_t seek_time_millis(std::int64_t target, std::int64_t length) {
  return std::min(std::max<std::int64_t>(length, 0), target);
}

namespace {

// The action on the installed player; the caller holds the session lock from its checks
// until this returns.
Result<PlayerStatus> apply_action(NativePlayer& player, const std::string& action, std::optional<double> value) {
  MediaSource& source = *player.source;
  const VideoRuntime& rt = player.runtime;
  if (source.generation != source.session.generation()) return code(errors::kVideoOpenCancelled);

  // Once the source is no longer alive, status and pause still work; other actions, unknown names
  // included, report the expired session.
  if (!is_source_alive(source)) {
    if (action == "status") return report(player);
    if (action == "pause") {
      rt.libvlc_media_player_set_pause(player.media_player, 1);
      return report(player);
    }
    return code(errors::kSessionExpired);
  }

  if (action == "play") {
    // An ended player is stopped first, because libVLC does not start again from the ended state
    // on play alone.
    if (rt.libvlc_media_player_get_state(player.media_player) == kStateEnded) {
      rt.libvlc_media_player_stop(player.media_player);
    }
    if (rt.libvlc_media_player_play(player.media_player) != 0) return code(errors::kVideoPlayFailed);
  } else if (action == "pause") {
    rt.libvlc_media_player_set_pause(player.media_player, 1);
  } else if (action == "seek") {
    auto target = seek_target_millis(value);
    if (!target) return code(errors::kInvalidSeek);
    const std::int64_t length = rt.libvlc_media_player_get_length(player.media_player);
    rt.libvlc_media_player_set_time(player.media_player, seek_time_millis(*target, length));
  } else if (action == "mute") {
    rt.libvlc_audio_set_mute(player.media_player, value && *value > 0 ? 1 : 0);
  } else if (action != "status" && action != "authorized") {
    // Reached only by unknown names; `status` and `authorized` go straight to the report, as they
    // need no player call of their own.
    return code(errors::kInvalidVideoAction);
  }
  return report(player);
}

}  // namespace

Result<PlayerStatus> control_video_task(VideoSessionState& session, const std::string& action,
                                        std::optional<double> value) {
  auto& slot = session.slot();
  std::optional<Reauthorisation> reauth;
  {
    auto guard = slot.mutex.lock();
    if (guard.broken()) return code(errors::kVideoBusy);
    if (!slot.player) return code(errors::kVideoNotOpen);
    NativePlayer& player = *slot.player;
    // `authorized` asks the service each time; `play` asks only once `play_reauth` has passed
    // since `last_authorized`.
    const bool due = action == "authorized" ||
                     (action == "play" && VideoClock::now() - player.last_authorized >= session.timings().play_reauth);
    // Nothing to wait for: the action goes to the player checked here, under this same hold.
    if (!due) return apply_action(player, action, value);
    reauth = Reauthorisation{player.source->client, player.source->url, player.source->generation};
  }
  session.control_unlocked();

  // The outcome is held until the lock is back and the generations are compared, so a refusal
  // meant for an old source cannot deactivate a newer one.
  const Status outcome = send_reauthorisation(*reauth, session.timings().reauth_timeout);
  auto guard = slot.mutex.lock();
  if (guard.broken()) return code(errors::kVideoBusy);
  if (!slot.player) return code(errors::kVideoNotOpen);
  NativePlayer& player = *slot.player;
  MediaSource& source = *player.source;
  // The player installed now must be the one authorised, and still current; the action then
  // goes to it under this same hold.
  if (source.generation != reauth->generation || reauth->generation != session.generation()) {
    return code(errors::kVideoOpenCancelled);
  }
  if (!outcome) {
    source.active.store(false);
    session.read_watch().poke();  // a read of it waiting on the network is cut
    auto frame_guard = source.pending_frame_slot.mutex.lock();
    if (!frame_guard.broken()) source.pending_frame_slot.value = {};
    return outcome.error();
  }
  const auto now = VideoClock::now();
  // Only a successful request gets here: it restarts the interval in which `play` skips the
  // request, and the heartbeat takes the same instant.
  player.last_authorized = now;
  {
    auto heartbeat_guard = source.heartbeat.mutex.lock();
    if (!heartbeat_guard.broken()) source.heartbeat.value = now;
  }
  return apply_action(player, action, value);
}

}  // namespace eq::video
