// Built twice: complete, and without libvlc_video_set_format_callbacks.
#include "vlc_stub.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace {
// Shared by every object this copy of the library makes. The program's threads, the input threads
// and the test all touch it, hence the atomic fields.
VlcStubState g_state;
using OpenCb = int (*)(void*, void**, std::uint64_t*);
using ReadCb = long (*)(void*, unsigned char*, std::size_t);
// One type stands behind all the handles: kind 1 is an instance, 2 a media and 3 a player. Only
// players get a serial other than 0.
struct Object {
  explicit Object(int kind_, int serial_ = 0) : kind(kind_), serial(serial_) {}
  int kind;
  int serial;
  // Media and player: the input callbacks and their opaque pointer.
  OpenCb open = nullptr;
  ReadCb read = nullptr;
  void* opaque = nullptr;
  // Player: its input thread.
  std::thread input;
  std::atomic<bool> stopping{false};
};

// Body of a player's input thread. A failed open skips the reading but still counts as an ended
// input.
void run_input(Object* player) {
  void* stream = nullptr;
  std::uint64_t size = 0;
  if (player->open(player->opaque, &stream, &size) == 0) {
    std::vector<unsigned char> buffer(65536);
    while (!player->stopping.load()) {
      // Counted and flagged before the call, so a test can see a read that is blocked inside the
      // program's callback.
      ++g_state.reads;
      g_state.reading = true;
      const long n = player->read(stream, buffer.data(), buffer.size());
      g_state.reading = false;
      g_state.last_read = n;
      if (n <= 0) break;
    }
  }
  // Raised last, so a test that sees the count go up finds last_read final for that input.
  ++g_state.inputs_ended;
}

// The flag is only looked at between reads, so a read that blocks must return by itself before the
// join can finish. A second call finds nothing to join, which lets a release follow a stop.
void join_input(Object* player) {
  player->stopping = true;
  if (player->input.joinable()) player->input.join();
}
// Compared by position in libvlc_new, so order matters, and the count of 9 there must change with
// this list.
const char* const kOptions[] = {"--no-video-title-show", "--no-osd", "--no-snapshot-preview",
                                "--no-spu", "--no-sub-autodetect-file", "--no-media-library",
                                "--no-metadata-network-access", "--no-plugins-cache", "--quiet"};
}  // namespace

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

STUB_EXPORT VlcStubState* vlc_stub_state() { return &g_state; }

// Atomics cannot be assigned as a whole, so the state is destroyed and built again in place. No
// other thread may be using it then. Player serials start from 1 again.
STUB_EXPORT void vlc_stub_reset() {
  g_state.~VlcStubState();
  new (&g_state) VlcStubState();
}

STUB_EXPORT void* libvlc_new(int argc, const char* const* argv) {
  g_state.option_count = argc;
  bool match = argc == 9;
  for (int i = 0; match && i < argc; ++i) match = std::strcmp(argv[i], kOptions[i]) == 0;
  g_state.options_match = match;
  // The options are recorded before the hold, so a test can check them while the call waits.
  // fail_new is read after it, so the outcome can still be chosen during the wait.
  g_state.in_new = true;
  while (g_state.hold_new.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  g_state.in_new = false;
  if (g_state.fail_new) return nullptr;
  ++g_state.news;
  return new Object{1};
}
STUB_EXPORT void libvlc_release(void* instance) {
  ++g_state.releases;
  delete static_cast<Object*>(instance);
}
STUB_EXPORT void* libvlc_media_new_callbacks(void*, void* open, void* read, void*, void*, void* opaque) {
  if (g_state.fail_media) return nullptr;
  g_state.media_opaque = opaque;
  auto* media = new Object{2};
  media->open = reinterpret_cast<OpenCb>(open);
  media->read = reinterpret_cast<ReadCb>(read);
  media->opaque = opaque;
  return media;
}
STUB_EXPORT void libvlc_media_release(void* media) {
  ++g_state.media_releases;
  delete static_cast<Object*>(media);
}
STUB_EXPORT void* libvlc_media_player_new_from_media(void* media) {
  if (g_state.fail_player) return nullptr;
  auto* player = new Object{3, ++g_state.players};
  const auto* from = static_cast<Object*>(media);
  // The callbacks are copied, so the program may release the media before the player starts.
  player->open = from->open;
  player->read = from->read;
  player->opaque = from->opaque;
  return player;
}
STUB_EXPORT void libvlc_media_player_release(void* player) {
  ++g_state.player_releases;
  // Joining comes before the delete because the thread uses this object, and destroying a
  // std::thread that is still joinable ends the process.
  join_input(static_cast<Object*>(player));
  delete static_cast<Object*>(player);
}
STUB_EXPORT int libvlc_media_player_play(void* p) {
  auto* player = static_cast<Object*>(p);
  ++g_state.plays;
  g_state.last_played = player->serial;
  if (g_state.play_result == 0) g_state.state = 3;
  // An input that ran to its end stays joinable until it is joined, so playing again starts a new
  // one only after a stop.
  if (g_state.play_result == 0 && g_state.read_on_play && !player->input.joinable() && player->read != nullptr) {
    player->stopping = false;
    player->input = std::thread(run_input, player);
  }
  return g_state.play_result;
}
STUB_EXPORT void libvlc_media_player_set_pause(void*, int pause) {
  ++g_state.pauses;
  g_state.last_pause = pause;
  // Resuming leaves the state as it was: after a pause it stays 4 until another play or the test
  // changes it.
  if (pause) g_state.state = 4;
}
STUB_EXPORT void libvlc_media_player_stop(void* player) {
  // The hold comes before the join, so the input thread can go on reading while a stop is held.
  // The count and state 5 follow the join, and so show that the input has ended.
  g_state.in_stop = true;
  while (g_state.hold_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  join_input(static_cast<Object*>(player));
  g_state.in_stop = false;
  ++g_state.stops;
  g_state.state = 5;
}
STUB_EXPORT std::int64_t libvlc_media_player_get_time(void*) { return g_state.time_ms; }
STUB_EXPORT std::int64_t libvlc_media_player_get_length(void*) { return g_state.length_ms; }
// Only recorded: get_time goes on answering time_ms, which the test moves itself.
STUB_EXPORT void libvlc_media_player_set_time(void*, std::int64_t ms) {
  ++g_state.set_times;
  g_state.last_set_time = ms;
}
STUB_EXPORT void libvlc_audio_set_mute(void*, int mute) {
  ++g_state.mutes;
  g_state.last_mute = mute;
}
STUB_EXPORT int libvlc_media_player_get_state(void*) { return g_state.state; }
// The callbacks are noted but not kept or called, so the stub delivers no picture.
STUB_EXPORT void libvlc_video_set_callbacks(void*, void*, void* unlock, void*, void* opaque) {
  g_state.callbacks_set = true;
  g_state.unlock_given = unlock != nullptr;
  g_state.video_opaque = opaque;
}
#ifndef VLC_STUB_INCOMPLETE
STUB_EXPORT void libvlc_video_set_format_callbacks(void*, void*, void* cleanup) {
  g_state.format_callbacks_set = true;
  g_state.cleanup_given = cleanup != nullptr;
}
#endif
