/*
 * Finds, loads and binds the libVLC library at run time and ties its plug-in folder to
 * VLC_PLUGIN_PATH. Control passes through twice: the path is fixed once at start, and a later load
 * checks that the folder beside its library is that same one before it hands out a filled
 * VideoRuntime. The fixed path, kept under a mutex, is the state the two steps share. The caller
 * owns the loaded library until it passes the value to the unload function.
 */
#include "native_video/video_runtime.h"

#include <array>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "native_video/video_errors.h"
#include "platform/os.h"

namespace eq::video {

namespace {
#ifdef _WIN32
constexpr const char* kRuntimeLibraryName = "libvlc.dll";
#else
constexpr const char* kRuntimeLibraryName = "libvlc.so.5";
#endif

// F is deduced from the slot, so the cast takes the signature declared in VideoRuntime. The
// compiler can't tell whether the address belongs to that function; only the index given by the
// caller ties them together.
template <class F>
void assign(F& slot, void* address) {
  slot = reinterpret_cast<F>(address);
}

// The plug-in folder that VLC_PLUGIN_PATH names, once fixed.
std::mutex g_plugin_path_mutex;
// Set only after the environment variable was written, so an empty value means that no path is in
// force.
std::optional<std::string> g_plugin_path;

// The plug-in folder beside the resolved runtime library, when it is a folder.
std::optional<std::string> plugin_folder_of(const std::string& library_path, std::string* resolved_library) {
  auto resolved = platform::path_resolve_plain(library_path);
  if (!resolved) return std::nullopt;
  const std::string& file = resolved.value();
  auto slash = file.find_last_of('/');
  // A path without a folder part, or a file directly under the root such as "/libvlc.so.5", counts
  // as having no plug-in folder.
  if (slash == std::string::npos || slash == 0) return std::nullopt;
  std::string plugins = file.substr(0, slash) + "/plugins";
  // The trailing '/' makes the check fail for anything but a folder.
  if (!platform::path_exists(plugins + "/")) return std::nullopt;
  // Written only once the folder check has passed; on failure the caller's string stays as it was.
  if (resolved_library != nullptr) *resolved_library = file;
  return plugins;
}

// Fixes the plug-in path to `plugins` unless it is fixed already.
void fix_plugin_folder(const std::string& plugins) {
  std::lock_guard lock(g_plugin_path_mutex);
  if (g_plugin_path) return;
  // When the write fails nothing is recorded, so a load answers NotFixed rather than relying on a
  // variable that was never set.
  if (platform::process_set_env("VLC_PLUGIN_PATH", plugins)) g_plugin_path = plugins;
}

enum class PluginPath { Fixed, NotFixed, Elsewhere };

// Whether the fixed plug-in path names `plugins` (the same folder by another path included).
PluginPath plugin_path_for(const std::string& plugins) {
  std::lock_guard lock(g_plugin_path_mutex);
  if (!g_plugin_path) return PluginPath::NotFixed;
  if (*g_plugin_path == plugins) return PluginPath::Fixed;
  // Different text can still name one folder, for instance through a link, so both sides are
  // resolved. If either can't be resolved, the answer is Elsewhere.
  auto fixed = platform::path_resolve_plain(*g_plugin_path);
  auto wanted = platform::path_resolve_plain(plugins);
  return fixed && wanted && fixed.value() == wanted.value() ? PluginPath::Fixed : PluginPath::Elsewhere;
}
}  // namespace

// The position is the contract: name i is resolved into addresses[i], and load_video_runtime
// assigns the slots by that number. Adding or moving a name means changing the array size and the
// assignments there too.
const std::vector<std::string_view> kVideoRuntimeEntryPoints = {
    "libvlc_new",
    "libvlc_release",
    "libvlc_media_new_callbacks",
    "libvlc_media_release",
    "libvlc_media_player_new_from_media",
    "libvlc_media_player_release",
    "libvlc_media_player_play",
    "libvlc_media_player_set_pause",
    "libvlc_media_player_stop",
    "libvlc_media_player_get_time",
    "libvlc_media_player_get_length",
    "libvlc_media_player_set_time",
    "libvlc_audio_set_mute",
    "libvlc_media_player_get_state",
    "libvlc_video_set_callbacks",
    "libvlc_video_set_format_callbacks",
};

const std::vector<std::string_view> LIBVLC_OPTIONS = {
    "--no-video-title-show", "--no-osd",     "--no-snapshot-preview",         "--no-spu",
    "--no-sub-autodetect-file", "--no-media-library", "--no-metadata-network-access", "--no-plugins-cache",
    "--quiet",
};

std::string video_runtime_library_path(const std::string& runtime_folder) {
  std::string path = runtime_folder;
  // "/opt/app" and "/opt/app/" both lead to "/opt/app/native-video/" plus the library name. An
  // empty folder gets no slash, which keeps the path relative instead of pointing at the root.
  if (!path.empty() && path.back() != '/') path += '/';
  return path + "native-video/" + kRuntimeLibraryName;
}

void fix_video_plugin_path(const std::string& runtime_folder) {
  if (auto plugins = plugin_folder_of(video_runtime_library_path(runtime_folder), nullptr)) {
    fix_plugin_folder(*plugins);
  }
}

Result<VideoRuntime> load_video_runtime(const std::string& library_path) {
  std::string file;
  auto plugins = plugin_folder_of(library_path, &file);
  if (!plugins) return make_error(std::string(errors::kNativeRuntimeMissing));
  // Loads the resolved file, not the path passed in, so the library comes from the same folder
  // whose plug-ins were just checked.
  auto library = platform::library_load(file);
  if (!library) return make_error(std::string(errors::kNativeRuntimeMissing));

  std::array<void*, 16> addresses{};
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const std::string name(kVideoRuntimeEntryPoints[i]);
    addresses[i] = platform::library_symbol(library.value(), name.c_str());
    // One missing entry point refuses the whole library. As on the later error paths, the library
    // is freed first, because the caller gets no handle to free.
    if (addresses[i] == nullptr) {
      platform::library_free(library.value());
      return make_error(std::string(errors::kNativeRuntimeInvalid));
    }
  }
  // The runtime reads the variable only when an instance is made. It is written only at
  // start: a runtime whose plug-ins were missing then, or live in another folder, cannot
  // start in this process.
  switch (plugin_path_for(*plugins)) {
    case PluginPath::Fixed: break;
    case PluginPath::NotFixed:
      platform::library_free(library.value());
      return make_error(std::string(errors::kNativeRuntimeMissing));
    case PluginPath::Elsewhere:
      platform::library_free(library.value());
      return make_error(std::string(errors::kNativeRuntimeFailed));
  }
  // Filled only after all checks, so a returned value has every pointer set and a live library
  // handle.
  VideoRuntime rt;
  assign(rt.libvlc_new, addresses[0]);
  assign(rt.libvlc_release, addresses[1]);
  assign(rt.libvlc_media_new_callbacks, addresses[2]);
  assign(rt.libvlc_media_release, addresses[3]);
  assign(rt.libvlc_media_player_new_from_media, addresses[4]);
  assign(rt.libvlc_media_player_release, addresses[5]);
  assign(rt.libvlc_media_player_play, addresses[6]);
  assign(rt.libvlc_media_player_set_pause, addresses[7]);
  assign(rt.libvlc_media_player_stop, addresses[8]);
  assign(rt.libvlc_media_player_get_time, addresses[9]);
  assign(rt.libvlc_media_player_get_length, addresses[10]);
  assign(rt.libvlc_media_player_set_time, addresses[11]);
  assign(rt.libvlc_audio_set_mute, addresses[12]);
  assign(rt.libvlc_media_player_get_state, addresses[13]);
  assign(rt.libvlc_video_set_callbacks, addresses[14]);
  assign(rt.libvlc_video_set_format_callbacks, addresses[15]);
  rt.library = library.value();
  return rt;
}

void unload_video_runtime(VideoRuntime& runtime) {
  // A value without a handle is skipped, and the reset below clears both handle and pointers; a
  // second unload therefore frees nothing, and no pointer into the freed library stays in this
  // value.
  if (runtime.library.handle != nullptr) platform::library_free(runtime.library);
  runtime = VideoRuntime{};
}

CStringArgs to_c_string_args(const std::vector<std::string_view>& options) {
  CStringArgs args;
  args.copies.reserve(options.size());
  for (std::string_view option : options) {
    // Options are the program's own constants; a NUL inside one is a programming error.
    if (option.find('\0') != std::string_view::npos) throw std::logic_error("runtime option holds a NUL byte");
    args.copies.emplace_back(option);
  }
  // Pointers are taken only when all copies are in place, since a growing vector would move the
  // strings and short ones hold their text inside themselves. Moving the result keeps them valid;
  // a copy of it would still point into the original.
  for (const std::string& copy : args.copies) args.pointers.push_back(copy.c_str());
  return args;
}

}  // namespace eq::video
