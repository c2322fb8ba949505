/*
 * Gives the video tests their scaffolding: scratch and runtime folders, shells with a viewer of
 * their own, generated videos, and helpers that send commands and take the replies apart. A test
 * first makes a ViewerShell, which enters itself in live_shells; session() and the helpers built
 * on it then act on the newest entry, whichever shell they were given, and throw while the list is
 * empty. Commands pass through the shell's handler to dispatch_command and answer through a
 * recording responder, while direct() runs the command tasks itself.
 */
#include "video_test_support.h"

#include <turbojpeg.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <mutex>
#include <thread>

#include "lib/command_table.h"
#include "lib/startup.h"
#include "native_video/player_slot.h"
#include "native_video/video_session.h"
#include "platform/json.h"

namespace fs = std::filesystem;

namespace eq::video_test {

namespace {
// The test machines have no sound card. Point ALSA at a null device before any test starts
// the runtime (and before any thread exists), so that libVLC's audio output stays quiet
// instead of burying a failure's message under ALSA's search for a card.
const bool kQuietAudio = [] {
  // The final 0 leaves a value that the environment already holds in place.
  setenv("ALSA_CONFIG_PATH", EQ_ALSA_NULL_CONFIG, 0);
  return true;
}();
}  // namespace

std::string token(const std::string& tag) {
  // Padding brings short tags to a fixed length: "a" gives "vt_a_" (5 characters) and 43 times
  // 'x', 48 in all. A tag of more than 44 characters gets no padding, and one of more than 96
  // would pass the service's limit of 100. The same tag gives the same token each time.
  std::string t = "vt_" + tag + "_";
  while (t.size() < 48) t += 'x';
  return t;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "eq-video-XXXXXX").string();
  // mkdtemp replaces the X's inside the buffer itself, so the pattern holds the real path only
  // after this call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing out of the destructor. Links
  // are removed, not followed, so a "plugins" link goes and its target stays.
  fs::remove_all(path_, ec);
}

void make_runtime_folder(const std::string& root, const std::optional<std::string>& library, Plugins plugins,
                         const std::string& plugins_target) {
  const fs::path dir = fs::path(root) / "native-video";
  fs::create_directories(dir);
  // Overwriting lets a test call this again on the same root to swap the library.
  if (library) fs::copy_file(*library, dir / "libvlc.so.5", fs::copy_options::overwrite_existing);
  switch (plugins) {
    case Plugins::Folder:
      fs::create_directories(dir / "plugins");
      break;
    case Plugins::Link:
      // Unlike the copy above, this throws if "plugins" already exists, so a root can take the
      // link only once.
      fs::create_directory_symlink(plugins_target, dir / "plugins");
      break;
    case Plugins::File:
      std::ofstream(dir / "plugins") << "not a folder";
      break;
    case Plugins::Missing:
      break;
  }
}

std::string build_root() { return EQ_BUILD_ROOT; }

std::string stub_library(bool complete) { return complete ? EQ_VLC_STUB_COMPLETE : EQ_VLC_STUB_INCOMPLETE; }

namespace {

// Guards live_shells, whose pointers own nothing and stand in order of construction, the newest
// last.
std::mutex shells_mutex;
std::vector<ViewerShell*> live_shells;

// Takes the address of the viewer pointer, not the viewer, because the base class needs its
// handler before the viewer exists. The handler follows the pointer at each call, so no command
// may arrive until the ViewerShell constructor has filled it in.
eq::platform::ShellBuilder builder_for(eq::Viewer** viewer) {
  eq::platform::ShellBuilder builder;
  builder.command_handler = [viewer](eq::platform::CommandCall call) {
    return eq::dispatch_command(**viewer, std::move(call));
  };
  return builder;
}

}  // namespace

ViewerShell::ViewerShell(eq::ViewerOptions options)
    : HeadlessShell(builder_for(&viewer_ptr_), eq::config::build_app_context(eq::config::embedded_asset_set())),
      viewer_(std::make_unique<eq::Viewer>(std::move(options))) {
  // The base class and viewer_ are complete by now, so the handler gets a usable viewer before
  // session() can find this shell.
  viewer_ptr_ = viewer_.get();
  std::lock_guard lock(shells_mutex);
  live_shells.push_back(this);
}

ViewerShell::~ViewerShell() {
  {
    // Leaving the list comes first, so that session() no longer hands out a viewer that is
    // shutting down. The inner block frees the mutex before the shutdown, which waits for tasks.
    // Shells may go in any order: with A and B alive, destroying B makes A the newest again.
    std::lock_guard lock(shells_mutex);
    std::erase(live_shells, this);
  }
  viewer_->shutdown();  // every task has ended before the shell goes
}

// The lock covers only the lookup. The reference stays valid as long as that shell lives, which is
// for the caller to ensure.
eq::video::VideoSessionState& session() {
  std::lock_guard lock(shells_mutex);
  if (live_shells.empty()) throw std::runtime_error("no shell: make_shell first");
  return live_shells.back()->viewer().video();
}

eq::video::VideoTimings timings(std::chrono::milliseconds liveness, std::chrono::milliseconds play_reauth,
                                std::chrono::milliseconds range_reuse) {
  eq::video::VideoTimings t;
  t.liveness = liveness;
  t.play_reauth = play_reauth;
  t.range_reuse = range_reuse;
  return t;
}

std::unique_ptr<ViewerShell> make_shell(const std::string& runtime_folder, eq::video::VideoTimings timings) {
  eq::ViewerOptions options;
  options.video = timings;
  options.video_runtime_folder = runtime_folder;
  auto shell = std::make_unique<ViewerShell>(std::move(options));
  shell->set_runtime_folder(runtime_folder);
  shell->page_load("main", eq::platform::PageLoadPhase::Finished,
                   eq::config::service_origin() + "/en/view/0123456789abcdef?desktop=1");
  return shell;
}

std::shared_ptr<eq::headless::RecordingResponder> start(eq::headless::HeadlessShell& shell, const std::string& name,
                                                        const std::string& args_json) {
  return shell.call_command(name, args_json);
}

Reply wait(const std::shared_ptr<eq::headless::RecordingResponder>& responder) {
  return responder->wait(std::chrono::seconds(60));
}

// Builds by hand the call that the shell would otherwise make, then blocks this thread until the
// task has ended. The task runs on session(), so `shell` should be the newest one alive, or the
// call's context and its session belong to different shells. `args_json` has to be valid JSON.
Reply direct(eq::headless::HeadlessShell& shell, const std::string& name, const std::string& args_json,
             const std::string& window_label) {
  auto responder = std::make_shared<eq::headless::RecordingResponder>();
  eq::platform::CommandCall call;
  call.name = name;
  call.args = eq::platform::json_parse(args_json).value();
  call.caller = eq::platform::CommandCaller{window_label, false, shell.window(window_label).url};
  call.responder = eq::platform::make_command_responder(responder);
  call.context = &shell;
  // Names are not checked: anything but "native_video_open" runs the control task.
  if (name == "native_video_open") {
    eq::platform::task_block_on(session().runtime(), eq::video::native_video_open_task(session(), std::move(call)));
  } else {
    eq::platform::task_block_on(session().runtime(), eq::video::native_video_control_task(session(), std::move(call)));
  }
  return wait(responder);
}

Reply open(eq::headless::HeadlessShell& shell, const std::string& token) {
  return wait(start(shell, "native_video_open", "{\"token\":" + eq::platform::json_quote_string(token) + "}"));
}

// `value_json` goes in as raw JSON, so a string value must bring its own quotes. With "12.5" the
// arguments end in ,"value":12.5} and with an empty string the "value" member is left out
// altogether.
Reply control(eq::headless::HeadlessShell& shell, const std::string& action, const std::string& value_json) {
  std::string args = "{\"action\":" + eq::platform::json_quote_string(action);
  if (!value_json.empty()) args += ",\"value\":" + value_json;
  return wait(start(shell, "native_video_control", args + "}"));
}

// Takes the record as it stands when call_command returns, with no wait for a later reply.
Reply frame(eq::headless::HeadlessShell& shell) { return shell.call_command("native_video_frame", "{}")->current(); }

Reply frame_past_contention(eq::headless::HeadlessShell& shell) {
  Reply reply;
  (void)wait_until([&] {
    // Each pass sends a new poll and keeps its reply. If the time runs out, the caller gets the
    // last one, still empty bytes, and no other sign of the timeout.
    reply = frame(shell);
    return reply.kind != Reply::Kind::Bytes || !reply.bytes.empty();
  });
  return reply;
}

std::optional<Status> parse_status(const Reply& reply) {
  if (reply.kind != Reply::Kind::Json) return std::nullopt;
  auto node = eq::platform::json_parse(reply.json);
  // The match is strict: exactly these three members in this order, so an added, missing or moved
  // member gives no status. Checking the count first also keeps the indexing below in range.
  if (!node || !node->is_object() || node->members.size() != 3) return std::nullopt;
  const auto& m = node->members;
  if (m[0].first != "playing" || !m[0].second.is_bool() || m[1].first != "seconds" || !m[1].second.is_number() ||
      m[2].first != "duration" || !m[2].second.is_number()) {
    return std::nullopt;
  }
  Status s;
  s.playing = m[0].second.boolean;
  // A number whose text does not convert becomes -1 and does not reject the whole status.
  s.seconds = eq::platform::json_number_value(m[1].second.text).value_or(-1);
  s.duration = eq::platform::json_number_value(m[2].second.text).value_or(-1);
  return s;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look catches a condition that came true during the final sleep, and means that even a
  // zero timeout tests `done` once.
  return done();
}

namespace {
// When a wait last re-authorised: a heartbeat is at least this young, since an open only
// makes it younger. Shared by the waits, so that a run of short waits does not send one each.
std::atomic<std::chrono::steady_clock::rep> last_renewal{0};
}  // namespace

bool wait_keeping_alive(eq::headless::HeadlessShell& shell, const std::function<bool()>& done,
                        std::chrono::milliseconds timeout) {
  // A fifth of the liveness leaves room for a re-authorisation that is itself slow.
  const auto every = session().timings().liveness / 5;
  const auto now = [] { return std::chrono::steady_clock::now(); };
  const auto deadline = now() + timeout;
  while (now() < deadline) {
    if (done()) return true;
    // The atomic holds a bare tick count, turned back into a time point here. Its initial 0 is the
    // clock's epoch, so the first wait normally renews at once.
    const auto last = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last_renewal.load()));
    // With a liveness of 10 seconds this sends a control every 2 seconds. The control blocks until
    // its reply, so `done` is not polled meanwhile and the wait can run past its deadline.
    if (now() - last >= every) {
      (void)control(shell, "authorized");
      last_renewal = now().time_since_epoch().count();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

std::optional<std::uint64_t> installed_generation() {
  auto installed = installed_source();
  if (!installed) return std::nullopt;
  return installed->generation;
}

std::optional<InstalledSource> installed_source() {
  auto& slot = session().slot();
  auto guard = slot.mutex.lock();
  if (!slot.player) return std::nullopt;
  // Both values are copied under the slot's lock, so the result stays usable after the player is
  // replaced or closed.
  return InstalledSource{slot.player->source->generation, slot.player->source->url};
}

void hold_runtime_modules_under_tsan() {
#if defined(__SANITIZE_THREAD__)
  // The static runs the start once per process. Later calls reuse its outcome, so after a failure
  // each of them throws too.
  static const bool held = [] {
    void* library = dlopen(EQ_SYSTEM_LIBVLC, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    using New = void* (*)(int, const char* const*);
    auto libvlc_new = reinterpret_cast<New>(dlsym(library, "libvlc_new"));
    if (libvlc_new == nullptr) return false;
    const char* const options[] = {"--no-plugins-cache", "--quiet"};
    // Kept until the process ends: its module bank is what the player's starts reuse.
    return libvlc_new(2, options) != nullptr;
  }();
  if (!held) throw std::runtime_error("the system's libVLC did not start");
#endif
}

bool wait_for_empty_slot(std::chrono::milliseconds timeout) {
  return wait_until([] { return !installed_generation().has_value(); }, timeout);
}

std::string make_video(const std::string& dir, const std::string& name, int width, int height, double seconds,
                       const std::string& source, int fps, int gop, bool index_at_end) {
  const std::string out = dir + "/" + name + ".mp4";
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string rate = ":rate=" + std::to_string(fps);
  // "red" or "color=c=..." make a flat colour; anything else names an ffmpeg test source.
  const std::string flat = source == "red" ? "color=c=red" : source;
  // A filter's first option follows '=' and further ones follow ':'. A flat colour already has its
  // first option, giving "color=c=red:size=320x240:rate=25", while a plain source gives
  // "testsrc2=size=320x240:rate=25".
  std::string input = flat.rfind("color=", 0) == 0 ? flat + ":size=" + size + rate : source + "=size=" + size + rate;
  // Both inputs are endless, so -t is what ends the file. The yuv420p format needs an even width
  // and height. A `gop` of 0 falls back to `fps`, which is one key frame a second, and reading
  // from /dev/null keeps ffmpeg off the test's own input.
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i '" + input + "' -f lavfi -i " +
                          "'sine=frequency=440:sample_rate=48000' -t " + std::to_string(seconds) +
                          " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g " + std::to_string(gop > 0 ? gop : fps) + " -c:a aac -b:a 64k " +
                          (index_at_end ? "" : "-movflags +faststart ") + "'" + out + "' < /dev/null";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + cmd);
  return out;
}

std::string make_colour_video(const std::string& dir, const std::string& name, int width, int height,
                              double seconds, std::uint32_t rgb) {
  char colour[16];
  // Six padded digits keep leading zeros, so 0x00FF00 stays "0x00FF00", and the mask drops bits
  // above the colour. With the terminator that is 9 of the 16 bytes.
  std::snprintf(colour, sizeof colour, "0x%06X", static_cast<unsigned>(rgb & 0xFFFFFF));
  return make_video(dir, name, width, height, seconds, std::string("color=c=") + colour, 25, 1);
}

std::optional<JpegInfo> decode_jpeg(const std::vector<std::uint8_t>& jpeg) {
  if (jpeg.empty()) return std::nullopt;
  tjhandle h = tjInitDecompress();
  JpegInfo info;
  int colorspace = 0;
  bool ok = tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &info.width, &info.height, &info.subsampling,
                                &colorspace) == 0;
  if (ok) {
    // The header supplies the size, so the buffer can be made before decoding: 320x240 takes
    // 230400 bytes. The pitch of 0 below packs rows without gaps, so pixel (x, y) starts at 3 * (y
    // * width + x).
    info.rgb.resize(static_cast<std::size_t>(info.width) * info.height * 3);
    ok = tjDecompress2(h, jpeg.data(), jpeg.size(), info.rgb.data(), info.width, 0, info.height, TJPF_RGB, 0) == 0;
  }
  // Both outcomes pass through here, so the handle is also freed when decoding fails.
  tjDestroy(h);
  if (!ok) return std::nullopt;
  return info;
}

}  // namespace eq::video_test
