// Only the main window, while it shows a page of the service origin, may drive the video.
#pragma once

#include <string>

#include "platform/result.h"
#include "platform/window_shell.h"

namespace eq::video {

// Nothing when accepted; else untrusted_window or invalid_origin.
Status check_video_window(platform::WindowShell& shell, const std::string& window_label);

}  // namespace eq::video
