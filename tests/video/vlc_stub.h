// A stand-in for the video runtime library: the sixteen entry points (one left out in the
// "incomplete" build), recording what the program asks of them. A test reaches the state
// of the copy that the program loaded by opening the same file and calling vlc_stub_state.
#pragma once

#include <atomic>
#include <cstdint>

struct VlcStubState {
  // Knobs.
  std::atomic<bool> fail_new{false};
  std::atomic<bool> fail_media{false};
  std::atomic<bool> fail_player{false};
  std::atomic<int> play_result{0};
  std::atomic<int> state{0};             // what get_state answers
  std::atomic<std::int64_t> time_ms{0};  // what get_time answers
  std::atomic<std::int64_t> length_ms{0};
  std::atomic<bool> hold_new{false};     // libvlc_new waits while this is set ...
  std::atomic<bool> in_new{false};       // ... and shows that it is waiting here
  // As the runtime does: "play" starts an input thread that opens the stream and reads it
  // through the program's input callbacks until a read answers 0 or -1, and "stop" joins it.
  std::atomic<bool> read_on_play{false};
  std::atomic<bool> hold_stop{false};    // stop waits while this is set (before joining) ...
  std::atomic<bool> in_stop{false};      // ... and shows that it is waiting here
  // Records.
  std::atomic<int> news{0}, releases{0}, media_releases{0}, players{0}, player_releases{0};
  std::atomic<int> plays{0}, stops{0}, pauses{0}, set_times{0}, mutes{0};
  std::atomic<int> last_pause{-1}, last_mute{-1};
  std::atomic<int> last_played{0};  // serial of the player last told to play (players count from 1)
  std::atomic<std::int64_t> last_set_time{-1};
  std::atomic<int> option_count{-1};
  std::atomic<bool> options_match{false};
  std::atomic<bool> callbacks_set{false}, format_callbacks_set{false};
  std::atomic<bool> unlock_given{false}, cleanup_given{false};
  std::atomic<void*> media_opaque{nullptr}, video_opaque{nullptr};
  std::atomic<int> reads{0};            // read callbacks entered
  std::atomic<bool> reading{false};     // an input thread is inside the read callback
  std::atomic<int> inputs_ended{0};     // input threads that have finished
  std::atomic<long> last_read{0};       // what the last read callback answered
};

extern "C" VlcStubState* vlc_stub_state();
extern "C" void vlc_stub_reset();
