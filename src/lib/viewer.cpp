#include "lib/viewer.h"

namespace eq {

Viewer::Viewer(ViewerOptions options)
    : options_(std::move(options)),
      runtime_(options_.runtime),
      http_(platform::HttpEngine::start()),
      video_(video::VideoOptions{options_.service_origin, options_.video, http_ ? http_->get() : nullptr, &runtime_}) {}

Viewer::~Viewer() { shutdown(); }

void Viewer::shutdown() {
  taking_commands_.store(false);
  // Release monitors, downloads, video commands and closes: each ends at its next wait.
  runtime_.stop_tasks();
  video_.close_now();
  // Exchanges still running end with an error; the engine's thread is joined.
  if (http_ && *http_) (*http_)->stop();
  runtime_.shutdown();
  shell_.reset();
}

Result<platform::HttpEngine*> Viewer::http_engine() {
  if (!http_) return http_.error();
  return http_->get();
}

}  // namespace eq
