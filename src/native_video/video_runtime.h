// The video runtime (libVLC 3), bound at run time: the program never links against it. The
// few types and signatures that the program uses are declared here as the runtime's C ABI
// defines them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/library.h"
#include "platform/result.h"

namespace eq::video {

// Opaque runtime objects.
struct vlc_instance;
struct vlc_media;
struct vlc_media_player;

// Input callbacks.
using media_open_fn = int (*)(void* opaque, void** datap, std::uint64_t* sizep);
using media_read_fn = ssize_t (*)(void* opaque, unsigned char* buf, std::size_t len);
using media_seek_fn = int (*)(void* opaque, std::uint64_t offset);
using media_close_fn = void (*)(void* opaque);
// Video callbacks.
using video_lock_fn = void* (*)(void* opaque, void** planes);
using video_unlock_fn = void (*)(void* opaque, void* picture, void* const* planes);
using video_display_fn = void (*)(void* opaque, void* picture);
using video_format_fn = unsigned (*)(void** opaque, char* chroma, unsigned* width, unsigned* height,
                                     unsigned* pitches, unsigned* lines);
using video_cleanup_fn = void (*)(void* opaque);

// Player states as the runtime reports them.
inline constexpr int kStatePlaying = 3;
inline constexpr int kStateEnded = 6;

// The entry points, in the order in which they are resolved, and the library handle.
struct VideoRuntime {
  vlc_instance* (*libvlc_new)(int argc, const char* const* argv) = nullptr;
  void (*libvlc_release)(vlc_instance*) = nullptr;
  vlc_media* (*libvlc_media_new_callbacks)(vlc_instance*, media_open_fn, media_read_fn, media_seek_fn,
                                           media_close_fn, void* opaque) = nullptr;
  void (*libvlc_media_release)(vlc_media*) = nullptr;
  vlc_media_player* (*libvlc_media_player_new_from_media)(vlc_media*) = nullptr;
  void (*libvlc_media_player_release)(vlc_media_player*) = nullptr;
  int (*libvlc_media_player_play)(vlc_media_player*) = nullptr;
  void (*libvlc_media_player_set_pause)(vlc_media_player*, int do_pause) = nullptr;
  void (*libvlc_media_player_stop)(vlc_media_player*) = nullptr;
  std::int64_t (*libvlc_media_player_get_time)(vlc_media_player*) = nullptr;
  std::int64_t (*libvlc_media_player_get_length)(vlc_media_player*) = nullptr;
  void (*libvlc_media_player_set_time)(vlc_media_player*, std::int64_t ms) = nullptr;
  void (*libvlc_audio_set_mute)(vlc_media_player*, int mute) = nullptr;
  int (*libvlc_media_player_get_state)(vlc_media_player*) = nullptr;
  void (*libvlc_video_set_callbacks)(vlc_media_player*, video_lock_fn, video_unlock_fn, video_display_fn,
                                     void* opaque) = nullptr;
  void (*libvlc_video_set_format_callbacks)(vlc_media_player*, video_format_fn, video_cleanup_fn) = nullptr;
  platform::LibraryHandle library;
};

// The names resolved by `load_video_runtime`, in order.
extern const std::vector<std::string_view> kVideoRuntimeEntryPoints;

// The options of every runtime instance, in order.
extern const std::vector<std::string_view> LIBVLC_OPTIONS;

// The runtime library inside the program's runtime folder.
std::string video_runtime_library_path(const std::string& runtime_folder);

// Points VLC_PLUGIN_PATH at the plug-in folder beside the runtime library of
// `runtime_folder`, once for the life of the process: the runtime's threads and other
// libraries read the environment at any time, and writing it while they run is a race. The
// viewer calls this as it is built, before its first thread; nothing else writes it. When
// the folder is missing then, nothing is written. Later calls change nothing.
void fix_video_plugin_path(const std::string& runtime_folder);

// Loads the library at `library_path` (links resolved), after checking that a "plugins"
// folder sits beside the resolved file and that VLC_PLUGIN_PATH names it, and resolves
// every entry point. Errors: native_runtime_missing (also when no plug-in path was fixed at
// start), native_runtime_failed (the plug-in path was fixed to another folder),
// native_runtime_invalid.
Result<VideoRuntime> load_video_runtime(const std::string& library_path);
void unload_video_runtime(VideoRuntime& runtime);

// NUL-terminated copies of the options and the array of pointers to them; the array stays
// valid while the value lives.
struct CStringArgs {
  std::vector<std::string> copies;
  std::vector<const char*> pointers;
};
CStringArgs to_c_string_args(const std::vector<std::string_view>& options);

}  // namespace eq::video
