// Built twice: complete, and without libvlc_video_set_format_callbacks.
#include "vlc_stub.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace {
VlcStubState g_state;
struct Object {
  int kind;
  int serial = 0;
};
const char* const kOptions[] = {"--no-video-title-show", "--no-osd", "--no-snapshot-preview",
                                "--no-spu", "--no-sub-autodetect-file", "--no-media-library",
                                "--no-metadata-network-access", "--no-plugins-cache", "--quiet"};
}  // namespace

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

STUB_EXPORT VlcStubState* vlc_stub_state() { return &g_state; }

STUB_EXPORT void vlc_stub_reset() {
  g_state.~VlcStubState();
  new (&g_state) VlcStubState();
}

STUB_EXPORT void* libvlc_new(int argc, const char* const* argv) {
  g_state.option_count = argc;
  bool match = argc == 9;
  for (int i = 0; match && i < argc; ++i) match = std::strcmp(argv[i], kOptions[i]) == 0;
  g_state.options_match = match;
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
STUB_EXPORT void* libvlc_media_new_callbacks(void*, void*, void*, void*, void*, void* opaque) {
  if (g_state.fail_media) return nullptr;
  g_state.media_opaque = opaque;
  return new Object{2};
}
STUB_EXPORT void libvlc_media_release(void* media) {
  ++g_state.media_releases;
  delete static_cast<Object*>(media);
}
STUB_EXPORT void* libvlc_media_player_new_from_media(void*) {
  if (g_state.fail_player) return nullptr;
  return new Object{3, ++g_state.players};
}
STUB_EXPORT void libvlc_media_player_release(void* player) {
  ++g_state.player_releases;
  delete static_cast<Object*>(player);
}
STUB_EXPORT int libvlc_media_player_play(void* player) {
  ++g_state.plays;
  g_state.last_played = static_cast<Object*>(player)->serial;
  if (g_state.play_result == 0) g_state.state = 3;
  return g_state.play_result;
}
STUB_EXPORT void libvlc_media_player_set_pause(void*, int pause) {
  ++g_state.pauses;
  g_state.last_pause = pause;
  if (pause) g_state.state = 4;
}
STUB_EXPORT void libvlc_media_player_stop(void*) {
  ++g_state.stops;
  g_state.state = 5;
}
STUB_EXPORT std::int64_t libvlc_media_player_get_time(void*) { return g_state.time_ms; }
STUB_EXPORT std::int64_t libvlc_media_player_get_length(void*) { return g_state.length_ms; }
STUB_EXPORT void libvlc_media_player_set_time(void*, std::int64_t ms) {
  ++g_state.set_times;
  g_state.last_set_time = ms;
}
STUB_EXPORT void libvlc_audio_set_mute(void*, int mute) {
  ++g_state.mutes;
  g_state.last_mute = mute;
}
STUB_EXPORT int libvlc_media_player_get_state(void*) { return g_state.state; }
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
