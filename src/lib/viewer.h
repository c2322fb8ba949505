// The viewer: the one owner of everything the program keeps while it runs (its options, the
// release monitors, the launch state, the background-notice flag, the video session, the
// HTTP engine, the run time and, once built, the shell). `run` builds one per process; tests build a fresh
// one per test with short timings.
//
// Destruction is ordered so that no task outlives what it uses and nothing waits on the
// network or on another program: commands are refused, the desktop tools it runs are ended,
// the HTTP engine is stopped (every exchange in flight fails at once) and joined, every task
// is cancelled and waited for, the video is closed, the run time's pools are stopped and
// joined, and only then is the shell destroyed.
#pragma once

#include <atomic>
#include <memory>
#include <stop_token>
#include <string>

#include "config/app_config.h"
#include "lib/approved_download.h"
#include "lib/launch_state.h"
#include "lib/release_monitor.h"
#include "native_video/video_session_state.h"
#include "platform/http.h"
#include "platform/result.h"
#include "platform/runtime.h"
#include "platform/shell.h"

namespace eq {

struct ViewerOptions {
  // Without a trailing '/'.
  std::string service_origin = config::service_origin();
  ReleaseMonitorTimings release_monitor;
  ApprovedDownloadSettings download;
  video::VideoTimings video;
  // The folder whose "native-video" holds the video runtime; its plug-in folder is fixed in
  // the environment as the viewer is built, before its threads start. Empty: none.
  std::string video_runtime_folder;
  platform::RuntimeOptions runtime;
};

class Viewer {
 public:
  explicit Viewer(ViewerOptions options = {});
  ~Viewer();
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  // Constant after construction.
  const ViewerOptions& options() const { return options_; }

  ActiveReleaseMonitors& release_monitors() { return monitors_; }
  LaunchState& launch() { return launch_; }
  // Set once the background notice was shown (or tried).
  std::atomic<bool>& background_notice_shown() { return background_notice_shown_; }
  video::VideoSessionState& video() { return video_; }
  platform::Runtime& runtime() { return runtime_; }
  // The one HTTP engine of the viewer's clients; the error when it could not start.
  Result<platform::HttpEngine*> http_engine();

  // The shell is destroyed by the viewer, after everything that may use it has stopped.
  void adopt_shell(std::unique_ptr<platform::Shell> shell) { shell_ = std::move(shell); }
  platform::Shell* shell() { return shell_.get(); }

  // Stopped first when the viewer goes: a run of another program (the desktop's tools) given
  // this token is ended then, so the stop never waits on it.
  std::stop_token tool_runs_stop() const { return tool_runs_.get_token(); }

  // False once the viewer is going: commands are then refused.
  bool taking_commands() const { return taking_commands_.load(); }

  // The ordered stop (the destructor calls it; later calls do nothing more).
  void shutdown();

 private:
  const ViewerOptions options_;
  platform::Runtime runtime_;
  Result<std::unique_ptr<platform::HttpEngine>> http_;
  std::atomic<bool> taking_commands_{true};
  std::stop_source tool_runs_;
  ActiveReleaseMonitors monitors_;
  LaunchState launch_;
  std::atomic<bool> background_notice_shown_{false};
  video::VideoSessionState video_;
  std::unique_ptr<platform::Shell> shell_;
};

}  // namespace eq
