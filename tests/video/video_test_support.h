// Shared pieces of the video tests: a headless shell wired to the command table, runtime
// folders made per test, the three commands as a page calls them, and test videos.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/viewer.h"
#include "native_video/video_session_state.h"
#include "shell_headless/headless_shell.h"
#include "test_service_client.h"

namespace eq::video_test {

using Reply = eq::headless::CommandReplyRecord;

// A token the service accepts (40 to 100 characters).
std::string token(const std::string& tag);

// A scratch folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// <root>/native-video/libvlc.so.5 as a copy of `library` (none: no library file), with a
// "plugins" entry: a folder, a link to `plugins_target`, a plain file, or nothing.
enum class Plugins { Folder, Link, File, Missing };
void make_runtime_folder(const std::string& root, const std::optional<std::string>& library, Plugins plugins,
                         const std::string& plugins_target = {});

// The build's own runtime folder (the real libVLC) and the stub libraries.
std::string build_root();
std::string stub_library(bool complete);

// A headless shell on a viewer of its own, which it shuts down before the shell goes.
class ViewerShell : public eq::headless::HeadlessShell {
 public:
  explicit ViewerShell(eq::ViewerOptions options);
  ~ViewerShell() override;
  eq::Viewer& viewer() { return *viewer_; }

 private:
  eq::Viewer* viewer_ptr_ = nullptr;  // what the command handler reaches
  std::unique_ptr<eq::Viewer> viewer_;
};

// A headless shell whose command handler is the program's command table, with the main
// window on a page of the service origin, on a fresh viewer with these video timings.
std::unique_ptr<ViewerShell> make_shell(const std::string& runtime_folder, eq::video::VideoTimings timings = {});
// The video session of the newest shell still alive.
eq::video::VideoSessionState& session();
// The default timings with these three shortened.
eq::video::VideoTimings timings(std::chrono::milliseconds liveness, std::chrono::milliseconds play_reauth,
                                std::chrono::milliseconds range_reuse);

Reply open(eq::headless::HeadlessShell& shell, const std::string& token);
Reply control(eq::headless::HeadlessShell& shell, const std::string& action, const std::string& value_json = "");
Reply frame(eq::headless::HeadlessShell& shell);
// The frame poll's answer once no other thread holds the session: a poll that meets a held
// lock answers empty bytes, which after a close only means that its close task is still at
// work. For a test that expects an error, never for one that expects bytes.
Reply frame_past_contention(eq::headless::HeadlessShell& shell);
// Starts a command and returns its responder without waiting.
std::shared_ptr<eq::headless::RecordingResponder> start(eq::headless::HeadlessShell& shell, const std::string& name,
                                                        const std::string& args_json);
Reply wait(const std::shared_ptr<eq::headless::RecordingResponder>& responder);
// Runs a video command's body directly, as called by `window_label` (past the access check).
Reply direct(eq::headless::HeadlessShell& shell, const std::string& name, const std::string& args_json,
             const std::string& window_label);

struct Status {
  bool playing = false;
  double seconds = 0;
  double duration = 0;
};
std::optional<Status> parse_status(const Reply& reply);

// Waits for `done`. The bound only ends a wait that would otherwise hang: it is generous,
// since a loaded machine under the sanitizers is many times slower than a quiet one.
inline constexpr std::chrono::milliseconds kWaitBound = std::chrono::minutes(2);
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWaitBound);
// Waits for `done` while keeping the open session authorised the way the page does: an
// "authorized" control well within the session's liveness, whatever the replies. A first
// picture that is slow to come is then never taken for an expired session.
bool wait_keeping_alive(eq::headless::HeadlessShell& shell, const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = kWaitBound);

// Under ThreadSanitizer each runtime start loads every plug-in (the player starts libVLC
// without its plug-in cache), which takes longer than a session stays alive. A runtime
// instance of the system's libVLC held for the rest of the process keeps libVLC's module
// bank loaded, so the player's own starts skip that scan; the player still loads and
// unloads its own copy of the library. Call before the first open. Elsewhere: nothing.
void hold_runtime_modules_under_tsan();

// Waits until the session slot is empty (the close task ran).
bool wait_for_empty_slot(std::chrono::milliseconds timeout = kWaitBound);
// The generation of the installed player's source, if any.
std::optional<std::uint64_t> installed_generation();
// The installed player's source: its generation and stream address.
struct InstalledSource {
  std::uint64_t generation = 0;
  std::string url;
};
std::optional<InstalledSource> installed_source();

// H.264 test videos made by ffmpeg into `dir`: returns the file's path. A key frame every
// `gop` frames (0: every second). The index (the "moov" box) comes first unless
// `index_at_end`, as a plain ffmpeg run writes it.
std::string make_video(const std::string& dir, const std::string& name, int width, int height, double seconds,
                       const std::string& source = "testsrc2", int fps = 25, int gop = 0, bool index_at_end = false);
// A test video of one flat colour (0xRRGGBB), every frame a key frame: a seek never makes
// the decoder show a concealed (grey) picture in its place.
std::string make_colour_video(const std::string& dir, const std::string& name, int width, int height,
                              double seconds, std::uint32_t rgb);

struct JpegInfo {
  int width = 0, height = 0, subsampling = -1;
  std::vector<std::uint8_t> rgb;
};
std::optional<JpegInfo> decode_jpeg(const std::vector<std::uint8_t>& jpeg);

}  // namespace eq::video_test
