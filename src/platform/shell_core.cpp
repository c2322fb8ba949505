/*
 * Carries the shell's life cycle between the platform's event loop and the application's hooks.
 * The loop side reports readiness, closed windows, loaded pages and later starts; these become
 * hook calls or RunEvents sent through dispatch. Exit requests and the closing of the last window
 * meet in begin_exit, where the application may veto. exiting_ marks the point of no return, after
 * which further exits and later starts are refused.
 */
#include "platform/shell_core.h"

#include <cstdio>
#include <cstdlib>

#include "platform/os.h"

namespace eq::platform {

// bridge_ is built from context_ and builder_, so the class must declare both before it: members
// are initialised in declaration order.
ShellCore::ShellCore(ShellBuilder builder, config::AppContext context)
    : builder_(std::move(builder)),
      context_(std::move(context)),
      bridge_(context_.manifest, builder_.command_handler, nullptr, *this) {}

ShellCore::~ShellCore() = default;

int ShellCore::shell_run_app(std::function<void(Shell&, RunEvent&)> run_event_hook) {
  run_event_hook_ = std::move(run_event_hook);
  return loop_run_impl();
}

namespace {

// An exit request on its way to the loop. Dropped unrun, it ends the process where it is
// dropped: nothing else would carry it out. The kernel releases the single-copy lock, the
// bus connections and the windows with the process.
struct ExitRequest {
  ExitRequest(int exit_code, std::shared_ptr<std::atomic<bool>> abandoned_flag)
      : code(exit_code), abandoned(std::move(abandoned_flag)) {}
  // A copy's destructor could end the process while the original is still on its way, so the
  // posted lambda shares one request through a shared_ptr.
  ExitRequest(const ExitRequest&) = delete;
  ExitRequest& operator=(const ExitRequest&) = delete;
  ~ExitRequest() {
    if (delivered || abandoned->load()) return;
    // _Exit does not run destructors or exit handlers, so buffered output is flushed first.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  int code;
  std::shared_ptr<std::atomic<bool>> abandoned;
  bool delivered = false;
};

}  // namespace

void ShellCore::shell_exit_app(int code) {
  auto request = std::make_shared<ExitRequest>(code, exits_abandoned_);
  shell_post_to_event_loop([this, request] {
    // Set before begin_exit, so that a vetoed exit does not end the process when the request is
    // destroyed.
    request->delivered = true;
    (void)begin_exit(request->code);
  });
}

void ShellCore::dispatch(RunEvent& event) {
  if (run_event_hook_) run_event_hook_(*this, event);
}

Status ShellCore::loop_ready() {
  windows_create_impl();
  if (builder_.setup_hook) {
    Status setup = builder_.setup_hook(*this);
    if (!setup) {
      log_to_stderr("error while running the set-up step: " + setup.error().message);
      // Set by hand because this path bypasses begin_exit: the application gets neither Ready nor
      // a chance to veto, and window closes no longer start an exit with code 0.
      exiting_ = true;
      loop_quit_impl(kSetupFailedExitCode);
      return setup;
    }
  }
  RunEvent ready;
  ready.kind = RunEventKind::Ready;
  dispatch(ready);
  return ok_status();
}

bool ShellCore::close_requested(const std::string& label) {
  RunEvent event;
  event.kind = RunEventKind::WindowCloseRequested;
  event.window_label = label;
  dispatch(event);
  return event.close_vetoed;
}

void ShellCore::window_closed(bool windows_left) {
  if (!windows_left && !exiting_) (void)begin_exit(0);
}

bool ShellCore::begin_exit(int code) {
  if (exiting_) return false;
  RunEvent requested;
  requested.kind = RunEventKind::ExitRequested;
  requested.exit_code = code;
  dispatch(requested);
  if (requested.veto_exit) return false;
  // Set before the Exit event, so an exit begun from within that hook returns false instead of
  // dispatching again.
  exiting_ = true;
  RunEvent exit;
  exit.kind = RunEventKind::Exit;
  exit.exit_code = code;
  dispatch(exit);
  loop_quit_impl(code);
  return true;
}

void ShellCore::page_loaded(const PageLoadEvent& event) {
  if (builder_.page_load_hook) builder_.page_load_hook(*this, event);
}

bool ShellCore::second_start(std::vector<std::string> args, std::string cwd) {
  if (exiting_) return false;
  if (builder_.second_instance_hook) builder_.second_instance_hook(*this, std::move(args), std::move(cwd));
  return true;
}

void ShellCore::attach_note_server(NoteServer& server) {
  if (!builder_.notification_facility) return;
  notifications_ = std::make_unique<NotificationFacility>(server);
  bridge_.set_notifications(notifications_.get());
}

}  // namespace eq::platform
