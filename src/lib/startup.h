// Process start-up and the application's wiring to the shell.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "platform/shell.h"

namespace eq {

class Viewer;

// The process's main function: runs the program and returns its exit code (101 when a
// fatal error ends start-up, 0 when a running copy took the arguments over).
int entry_point(int argc, char** argv, platform::ShellFactory factory);
// Builds the viewer and the shell in the fixed order and runs it; returns the exit code once
// the viewer has stopped every task and destroyed the shell.
int run(platform::ShellFactory factory);
// The same with another context builder (tests make it fail).
int run(platform::ShellFactory factory, std::function<config::AppContext(config::EmbeddedAssets)> context_builder);
// The same on a viewer that the caller built (tests pass short timings).
int run(Viewer& viewer, platform::ShellFactory factory,
        std::function<config::AppContext(config::EmbeddedAssets)> context_builder);

// Installs the program's command handler and hooks on `builder`, all bound to `viewer`.
void install_viewer_hooks(Viewer& viewer, platform::ShellBuilder& builder);

// The set-up step. The URL-scheme registration is started first and runs on the viewer's
// blocking pool; the tray icon and the wipe of browsing data do not wait for it.
Status setup_app(Viewer& viewer, platform::Shell& app);
Status run_reg_add(const std::string& key, const std::optional<std::string>& value_name, const std::string& data);
void on_tray_menu_event(platform::Shell& app, const std::string& item_id);
void on_tray_icon_event(platform::Shell& app, const platform::TrayEvent& event);
void on_run_event(Viewer& viewer, platform::Shell& app, platform::RunEvent& event);

}  // namespace eq
