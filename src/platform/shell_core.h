// The shell's policy written once, after the pattern of an engine base: the run-event
// sequence (set-up, ready, close requests, the exit request with its veto, the Exit event)
// and the command bridge live here; a backend (the GTK shell, the headless double)
// supplies only its primitives (windows, web views, the loop) and reports what happens.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/command_bridge.h"
#include "platform/notification_facility.h"
#include "platform/shell.h"

namespace eq::platform {

// The exit code of a set-up step that failed.
inline constexpr int kSetupFailedExitCode = 101;

class ShellCore : public Shell {
 public:
  ShellCore(ShellBuilder builder, config::AppContext context);
  ~ShellCore() override;

  int shell_run_app(std::function<void(Shell&, RunEvent&)> run_event_hook) override;
  // Posted to the loop, which carries the request out. A request that can no longer reach
  // the loop (it has ended, or it ends before running the request) ends the process at once
  // with `code`.
  void shell_exit_app(int code) override;
  const config::AppContext& app_context() const override { return context_; }

 protected:
  // ---- primitives of the backend ----
  // Runs the loop on the calling thread; calls `loop_ready` once when the loop is ready and
  // returns the code given to `loop_quit_impl`.
  virtual int loop_run_impl() = 0;
  // Ends the loop with `code`. The backend may first let pending work finish (a wipe).
  virtual void loop_quit_impl(int code) = 0;
  // Creates the windows of the configuration that are not there yet.
  virtual void windows_create_impl() = 0;

  // ---- what the backend reports, on the loop thread ----
  // The loop is ready: the windows, the set-up hook, then the Ready event. A failing set-up
  // is written to standard error and ends the loop with kSetupFailedExitCode.
  Status loop_ready();
  // A close request of a window; true when the run-event hook vetoed it. Without a veto the
  // backend closes the window and then reports `window_closed`.
  bool close_requested(const std::string& label);
  // A window has gone; with none left the program exits with 0.
  void window_closed(bool windows_left);
  // The exit request: the hook may veto it; otherwise the Exit event follows and the loop
  // ends with `code`. Requests after the first carried out are ignored. True when carried out.
  bool begin_exit(int code);
  void page_loaded(const PageLoadEvent& event);
  // A later start's hand-over, on the loop. False when the exit has been carried out: the
  // copy is quitting, and the later start is to run on its own instead.
  bool second_start(std::vector<std::string> args, std::string cwd);
  // The server under the notification facility; the facility exists only when the builder
  // asked for it. `server` outlives the shell's command traffic.
  void attach_note_server(NoteServer& server);
  const CommandBridge& bridge() const { return bridge_; }
  bool exiting() const { return exiting_; }
  // Exit requests still on their way are dropped without ending the process: for a double
  // that a test destroys with work it never ran.
  void abandon_exit_requests() { exits_abandoned_->store(true); }
  // For tests of the double that drive events without running the loop.
  void set_run_event_hook(std::function<void(Shell&, RunEvent&)> hook) { run_event_hook_ = std::move(hook); }

 private:
  void dispatch(RunEvent& event);

  ShellBuilder builder_;
  config::AppContext context_;
  std::function<void(Shell&, RunEvent&)> run_event_hook_;
  std::unique_ptr<NotificationFacility> notifications_;
  CommandBridge bridge_;
  bool exiting_ = false;
  std::shared_ptr<std::atomic<bool>> exits_abandoned_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace eq::platform
