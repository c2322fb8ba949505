/*
 * Routes a command to its body by comparing its name with a fixed chain of names. Bodies that have
 * to wait are started as tasks of the viewer's runtime and answer later; the others run to their
 * end and answer before the dispatch returns. Each path through such an immediate body gives one
 * reply, either an error or a result. Shutdown is met at two points: on entry, and again when the
 * runtime declines a task because the viewer began to go in between.
 */
#include "lib/command_table.h"

#include <cstdint>
#include <string_view>

#include "lib/approved_download.h"
#include "lib/notifications.h"
#include "lib/release_monitor.h"
#include "lib/review_links.h"
#include "lib/viewer.h"
#include "native_video/video_session.h"
#include "platform/os.h"
#include "platform/shell.h"

namespace eq {

namespace {

using platform::CommandCall;

constexpr std::uint32_t kCreateNoWindow = 0x08000000;
constexpr const char* kShuttingDown = "the viewer is shutting down";

// Starts the command's body as a task of the viewer, which waits for it before it goes. A
// call that finds the viewer going is answered with an error.
void start_task(Viewer& viewer, CommandCall call, platform::Task<void> (*body)(Viewer&, CommandCall)) {
  // Copied out before the call moves into the closure below, because a start that is refused must
  // still be answered.
  auto responder = call.responder;
  bool started = viewer.runtime().detach([&viewer, body, call = std::move(call)]() mutable {
    // The call moves on into the body's own coroutine frame, so the body does not depend on how
    // long this closure lives.
    return body(viewer, std::move(call));
  });
  if (!started) responder->reply_error(kShuttingDown);
}

// The video bodies take the video session where start_task passes the viewer; this wrapper and the
// next one bridge the two signatures.
platform::Task<void> video_open(Viewer& viewer, CommandCall call) {
  co_await video::native_video_open_task(viewer.video(), std::move(call));
}

platform::Task<void> video_control(Viewer& viewer, CommandCall call) {
  co_await video::native_video_control_task(viewer.video(), std::move(call));
}

// The order decides what a failure leaves behind. Without a calling window nothing has changed
// yet, but a missing launcher URL is found only after the video was closed, so the page then stays
// open without its video.
void return_to_launcher(Viewer& viewer, const CommandCall& call) {
  auto window = platform::command_calling_window(call);
  if (!window) return platform::command_reply_error(call, window.error().message);
  video::close_video(viewer.video());
  auto url = launcher_url(viewer);
  if (!url) return platform::command_reply_error(call, "launcher_url_unavailable");
  // The page's call is answered before the window leaves the page: a navigation asked first
  // may cancel the call in flight, and the page would see an error for a return that works.
  // A navigation that then cannot be asked can no longer be answered, so it is written down.
  platform::command_reply_null(call);
  auto loaded = platform::command_app_context(call).webview_load_url(*window, *url);
  if (!loaded) platform::log_to_stderr("launcher_navigation_failed:" + loaded.error().message);
}

void test_notification(const CommandCall& call) {
  auto locale = platform::command_read_text(call, "locale");
  if (!locale) return platform::command_reply_error(call, locale.error().message);
  auto shown = show_test_notification(platform::command_app_context(call), *locale);
  if (!shown) return platform::command_reply_error(call, shown.error().message);
  platform::command_reply_null(call);
}

// Arguments are read one after another and the first bad one is answered, so no notification is
// raised from a call that is only partly valid.
void show_release_notification(const CommandCall& call) {
  auto approved = platform::command_read_bool(call, "approved");
  if (!approved) return platform::command_reply_error(call, approved.error().message);
  auto locale = platform::command_read_text(call, "locale");
  if (!locale) return platform::command_reply_error(call, locale.error().message);
  // The check covers a read that failed; the value itself is handed on without being examined
  // here. The same holds for the expiry below.
  auto remaining = platform::command_read_optional_integer(call, "remainingDownloads");
  if (!remaining) return platform::command_reply_error(call, remaining.error().message);
  auto expires = platform::command_read_optional_text(call, "grantExpiresAt");
  if (!expires) return platform::command_reply_error(call, expires.error().message);
  // The match is exact: "EN" and "en-US" are refused.
  if (*locale != "ar" && *locale != "en") return platform::command_reply_error(call, "invalid notification locale");
  // Nothing this call might return is looked at, so the null reply below says that the
  // notification was requested, not that it appeared.
  notify_release_decision(platform::command_app_context(call), *approved, *locale, *remaining, *expires);
  platform::command_reply_null(call);
}

void open_notification_settings(const CommandCall& call) {
  auto launcher = notification_settings_launcher();
  auto started = platform::process_start_hidden(launcher.program, launcher.args, kCreateNoWindow);
  if (!started) return platform::command_reply_error(call, "could not open Windows settings: " + started.error().message);
  platform::command_reply_null(call);
}

void request_notification_permission(const CommandCall& call) {
  // Nothing is asked of the user: toasts need no permission here.
  (void)platform::command_app_context(call);
  platform::command_reply_true(call);
}

void native_video_frame(Viewer& viewer, const CommandCall& call) {
  auto window = platform::command_calling_window(call);
  if (!window) return platform::command_reply_error(call, window.error().message);
  auto frame = video::native_video_frame(viewer.video(), platform::command_app_context(call), *window);
  if (!frame) return platform::command_reply_error(call, frame.error().message);
  // The frame is moved into the reply as raw bytes and does not pass through JSON.
  platform::command_reply_bytes(call, std::move(*frame));
}

}  // namespace

SettingsLauncher notification_settings_launcher() {
#ifdef _WIN32
  return {"explorer.exe", {"ms-settings:notifications"}};
#else
  auto desktop = platform::process_get_env("XDG_CURRENT_DESKTOP").value_or("");
  // Searched as a substring because the variable may hold a colon-separated list, so "KDE" is
  // found beside other entries too. An unset variable or another desktop gets the GNOME settings.
  if (desktop.find("KDE") != std::string::npos) return {"systemsettings", {"kcm_notifications"}};
  return {"gnome-control-center", {"notifications"}};
#endif
}

// False means that the call has not been answered and the reply is left to the caller. During
// shutdown an unknown name returns true as well, because the refusal has already replied to it.
bool dispatch_command(Viewer& viewer, platform::CommandCall call) {
  const std::string name = call.name;  // a copy: the call moves into a task below
  if (!viewer.taking_commands()) {
    platform::command_reply_error(call, kShuttingDown);
    return true;
  }
  if (name == "monitor_release") {
    start_task(viewer, std::move(call), monitor_release_task);
  } else if (name == "download_approved_file") {
    start_task(viewer, std::move(call), download_approved_file_task);
  } else if (name == "native_video_open") {
    start_task(viewer, std::move(call), video_open);
  } else if (name == "native_video_control") {
    start_task(viewer, std::move(call), video_control);
  } else if (name == "native_video_frame") {
    native_video_frame(viewer, call);
  } else if (name == "return_to_launcher") {
    return_to_launcher(viewer, call);
  } else if (name == "test_notification") {
    test_notification(call);
  } else if (name == "show_release_notification") {
    show_release_notification(call);
  } else if (name == "open_notification_settings") {
    open_notification_settings(call);
  } else if (name == "request_notification_permission") {
    request_notification_permission(call);
  } else {
    return false;
  }
  return true;
}

}  // namespace eq
