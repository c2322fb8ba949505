// The three video commands and closing.
#include "native_video/video_session.h"

#include <optional>
#include <utility>

#include "native_video/control_task.h"
#include "native_video/open_task.h"
#include "native_video/player_slot.h"
#include "native_video/player_status.h"
#include "native_video/video_errors.h"
#include "native_video/video_window.h"

namespace eq::video {

namespace {

// Lives in the coroutine's frame while the blocking step reads it through a pointer.
struct OpenRequest {
  std::string token;
  std::string runtime_folder;
  std::uint64_t generation = 0;
};

struct ControlRequest {
  std::string action;
  std::optional<double> value;
};

// Takes its arguments by value so that they are kept in the coroutine's own frame; the lambda that
// starts it may be gone by the time the task resumes.
platform::Task<void> run_close_task(VideoSessionState* session, std::uint64_t generation) {
  auto done = co_await platform::task_run_blocking(session->runtime(), [session, generation] {
    close_video_task(*session, generation);
    return true;
  });
  (void)done;
}

}  // namespace

void close_video(VideoSessionState& session) {
  // The number is drawn before the task is queued, so it follows the order of the requests, not
  // the order in which blocking tasks happen to run. The function returns without waiting for the
  // close.
  const std::uint64_t generation = session.next_generation();
  // The owner waits for this task before the session goes.
  platform::task_detach(session.runtime(), [s = &session, generation] { return run_close_task(s, generation); });
}

// Runs the checks in order, replies with the first failure and stops; each path sends one reply.
platform::Task<void> native_video_open_task(VideoSessionState& session, platform::CommandCall call) {
  auto window = platform::command_calling_window(call);
  if (!window) {
    platform::command_reply_error(call, window.error().message);
    co_return;
  }
  auto token = platform::command_read_text(call, "token");
  if (!token) {
    platform::command_reply_error(call, token.error().message);
    co_return;
  }
  platform::CommandContext& app = platform::command_app_context(call);
  if (auto checked = check_video_window(app, window.value()); !checked) {
    platform::command_reply_error(call, checked.error().message);
    co_return;
  }
  // Capture is blocked before any of the video is opened, so a window that can't be protected
  // never gets a session.
  if (!app.window_block_capture(window.value(), true)) {
    platform::command_reply_error(call, std::string(errors::kWindowProtectionFailed));
    co_return;
  }
  std::string runtime_folder = app.shell_runtime_folder();
  if (runtime_folder.empty()) {
    platform::command_reply_error(call, std::string(errors::kRuntimePathFailed));
    co_return;
  }
  // Drawn only after every check above: a refused open must not outdate the session that is
  // running.
  const std::uint64_t generation = session.next_generation();
  // The blocking step captures only a pointer: GCC 12 may destroy a temporary inside a
  // co_await expression twice, which is harmless only for trivially destructible captures.
  const OpenRequest request{std::move(token.value()), std::move(runtime_folder), generation};
  // The pointer stays good because the request is a local of this coroutine, which is suspended
  // until the blocking step is over.
  const OpenRequest* r = &request;
  VideoSessionState* s = &session;
  auto opened = co_await platform::task_run_blocking(
      session.runtime(), [r, s] { return open_video_task(*s, r->token, r->runtime_folder, r->generation); });
  // Two layers can fail. The outer one means that the step itself gave no result and gets a
  // general code; the inner one is open_video_task's own error, whose message is passed on.
  if (!opened) {
    platform::command_reply_error(call, std::string(errors::kNativeVideoFailed));
  } else if (!opened.value()) {
    platform::command_reply_error(call, opened.value().error().message);
  } else {
    platform::command_reply_null(call);
  }
}

platform::Task<void> native_video_control_task(VideoSessionState& session, platform::CommandCall call) {
  auto window = platform::command_calling_window(call);
  if (!window) {
    platform::command_reply_error(call, window.error().message);
    co_return;
  }
  auto action = platform::command_read_text(call, "action");
  if (!action) {
    platform::command_reply_error(call, action.error().message);
    co_return;
  }
  // A missing value is accepted and reaches the task as an empty optional; only a failed read ends
  // the command here.
  auto value = platform::command_read_optional_number(call, "value");
  if (!value) {
    platform::command_reply_error(call, value.error().message);
    co_return;
  }
  platform::CommandContext& app = platform::command_app_context(call);
  if (auto checked = check_video_window(app, window.value()); !checked) {
    platform::command_reply_error(call, checked.error().message);
    co_return;
  }
  // Close is answered at once with a default status, while the closing itself goes on in a
  // detached task. It skips control_video_task, so it works the same with no video open.
  if (action.value() == "close") {
    close_video(session);
    platform::command_reply_json(call, serialize_player_status(PlayerStatus{}));
    co_return;
  }
  // Wrapped in an optional: the run time needs a default-constructible result type.
  const ControlRequest request{std::move(action.value()), value.value()};
  const ControlRequest* r = &request;
  VideoSessionState* s = &session;
  auto done = co_await platform::task_run_blocking(
      session.runtime(), [r, s] { return std::optional<Result<PlayerStatus>>(control_video_task(*s, r->action, r->value)); });
  // Three layers are unwrapped: the blocking step, the optional around its result, and the Result
  // of the command. The first two failing give the general code, the last gives its own message.
  if (!done || !done.value()) {
    platform::command_reply_error(call, std::string(errors::kNativeVideoFailed));
  } else if (const Result<PlayerStatus>& status = *done.value(); !status) {
    platform::command_reply_error(call, status.error().message);
  } else {
    platform::command_reply_json(call, serialize_player_status(status.value()));
  }
}

// Meant to be called again and again: bytes are a frame, empty bytes mean nothing to show this
// time, and an error says why no frame can be had.
Result<std::vector<std::uint8_t>> native_video_frame(VideoSessionState& session, platform::CommandContext& app,
                                                     const std::string& window_label) {
  if (auto checked = check_video_window(app, window_label); !checked) return checked.error();
  auto& slot = session.slot();
  // Held to the end of the function, which keeps the player, and the source reference taken from
  // it, in place while the frame is fetched.
  auto guard = slot.mutex.try_lock();
  // Never waits for the session: a held or broken lock answers empty bytes.
  if (!guard || guard->broken()) return std::vector<std::uint8_t>{};
  if (!slot.player) return make_error(std::string(errors::kVideoNotOpen));
  MediaSource& source = *slot.player->source;
  // The source's locks are only tried too: whoever holds one now answers empty bytes.
  const std::optional<bool> alive = try_source_alive(source);
  if (!alive) return std::vector<std::uint8_t>{};
  // Tested before the frame slot is touched, so a frame still pending when the source died is not
  // handed out.
  if (!*alive) return make_error(std::string(errors::kVideoAccessDenied));
  auto frame_guard = source.pending_frame_slot.mutex.try_lock();
  if (!frame_guard) return std::vector<std::uint8_t>{};
  // Unlike a broken session lock, which answers empty bytes above, a broken frame lock is reported
  // as an error.
  if (frame_guard->broken()) return make_error(std::string(errors::kVideoBusy));
  // Moves the frame out and leaves an empty value, so each frame is delivered at most once and
  // without copying; a call before the next frame arrives gets empty bytes.
  return std::exchange(source.pending_frame_slot.value, {});
}

}  // namespace eq::video
