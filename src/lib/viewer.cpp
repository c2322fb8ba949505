#include "lib/viewer.h"

#include "native_video/video_runtime.h"

namespace eq {

namespace {
// Runs before any member that starts a thread.
ViewerOptions with_plugin_path_fixed(ViewerOptions options) {
  if (!options.video_runtime_folder.empty()) video::fix_video_plugin_path(options.video_runtime_folder);
  return options;
}
}  // namespace

Viewer::Viewer(ViewerOptions options)
    : options_(with_plugin_path_fixed(std::move(options))),
      runtime_(options_.runtime),
      http_(platform::HttpEngine::start()),
      video_(video::VideoOptions{options_.service_origin, options_.video, http_ ? http_->get() : nullptr, &runtime_}) {}

Viewer::~Viewer() { shutdown(); }

void Viewer::shutdown() {
  taking_commands_.store(false);
  // A desktop tool that hangs (the registration's xdg-mime) is ended with its process group,
  // so the blocking step that runs it returns now instead of at the tool's time limit.
  tool_runs_.request_stop();
  // Every exchange in flight ends now with an error, and later sends fail at once: blocking
  // steps and the video's read callbacks waiting on the network return, instead of running
  // out their own time limits while the stop waits for them. The engine's thread is joined.
  if (http_ && *http_) (*http_)->stop();
  // Release monitors, downloads, video commands and closes: each ends at its next wait.
  runtime_.stop_tasks();
  video_.close_now();
  runtime_.shutdown();
  shell_.reset();
}

Result<platform::HttpEngine*> Viewer::http_engine() {
  if (!http_) return http_.error();
  return http_->get();
}

}  // namespace eq
