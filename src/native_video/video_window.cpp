#include "native_video/video_window.h"

#include "config/app_config.h"
#include "native_video/video_errors.h"
#include "platform/url.h"

namespace eq::video {

Status check_video_window(platform::WindowShell& shell, const std::string& window_label) {
  auto service = platform::url_parse(config::service_origin());
  if (!service) return make_error(std::string(errors::kInvalidOrigin));
  if (window_label != config::kMainWindowLabel) return make_error(std::string(errors::kUntrustedWindow));
  auto current = shell.webview_current_url(window_label);
  if (!current) return make_error(std::string(errors::kInvalidOrigin));
  auto page = platform::url_parse(current.value());
  // A page address that does not parse has an opaque origin: it equals no other origin.
  if (!page || !platform::url_origin(page.value()).same_as(platform::url_origin(service.value()))) {
    return make_error(std::string(errors::kUntrustedWindow));
  }
  return ok_status();
}

}  // namespace eq::video
