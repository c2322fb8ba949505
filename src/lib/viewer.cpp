#include "lib/viewer.h"

namespace eq {

Viewer::Viewer(ViewerOptions options)
    : options_(std::move(options)),
      runtime_(options_.runtime),
      video_(video::VideoOptions{options_.service_origin, options_.video}) {}

Viewer::~Viewer() { shutdown(); }

void Viewer::shutdown() {
  taking_commands_.store(false);
  // Release monitors, downloads, video commands and closes: each ends at its next wait.
  runtime_.stop_tasks();
  video_.close_now();
  runtime_.shutdown();
  // The HTTP engine stops here once the viewer owns it.
  shell_.reset();
}

}  // namespace eq
