// The whole shell as the application sees it: the window shell with its command channel,
// the tray, the folder picker and toasts, built from the application context and run
// until an exit request is carried out.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "platform/command.h"
#include "platform/folder_picker.h"
#include "platform/result.h"
#include "platform/toasts.h"
#include "platform/tray.h"
#include "platform/window_shell.h"

namespace eq::platform {

class Shell : public WindowShell, public TrayHost, public FolderPicker, public Toaster {
 public:
  // Runs the event loop: creates the windows of the configuration, calls the set-up hook,
  // hands every application event to `run_event_hook` and returns the exit code of the
  // exit request that was carried out.
  virtual int shell_run_app(std::function<void(Shell&, RunEvent&)> run_event_hook) = 0;
  virtual const config::AppContext& app_context() const = 0;
};

// The builder: hooks and facilities installed before the shell is built, in this order.
struct ShellBuilder {
  // Returns whether the call was handled; an unhandled call gets the shell's not-found error.
  std::function<bool(CommandCall)> command_handler;
  // The single-copy guard's hand-over hook: a later start's arguments (program path first)
  // and working directory, on the event-loop thread of the running copy.
  std::function<void(Shell&, std::vector<std::string>, std::string)> second_instance_hook;
  bool single_instance = false;
  bool notification_facility = false;
  bool dialog_facility = false;
  std::function<Status(Shell&)> setup_hook;
  std::function<void(Shell&, const PageLoadEvent&)> page_load_hook;
};

// Builds the shell (event loop, windows' definitions, facilities). In a later copy the
// single-copy guard hands the arguments over and the factory gives a null shell: success,
// nothing to run.
using ShellFactory = std::function<Result<std::unique_ptr<Shell>>(ShellBuilder, config::AppContext)>;

}  // namespace eq::platform
