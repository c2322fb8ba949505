// A headless shell wired with the program's command handler, hand-over hook and page-load
// hook, on a fresh viewer for each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/app_context.h"
#include "lib/command_table.h"
#include "lib/notifications.h"
#include "lib/review_links.h"
#include "lib/startup.h"
#include "lib/viewer.h"
#include "platform/os.h"
#include "shell_headless/headless_shell.h"

namespace eq::testing {

inline const std::string kLinkPrefix = "emberquaint://review/";

// The window requests of show_main_window, in order.
inline const std::vector<std::string> kShowMainWindow = {"window_show main", "window_restore main",
                                                         "window_maximize main", "window_flash main",
                                                         "window_focus main"};

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_arguments({"/opt/emberquaint/emberquaint-secure-viewer"});
    start_viewer(viewer_options());
  }
  // The options of the viewer that SetUp builds; fixtures shorten timings here.
  virtual ViewerOptions viewer_options() const { return {}; }
  // Replaces the viewer and its shell with fresh ones on `options`.
  void start_viewer(ViewerOptions options) {
    if (shell_) shell_->drain();
    viewer_.reset();
    shell_.reset();
    viewer_ = std::make_unique<Viewer>(std::move(options));
    platform::ShellBuilder builder;
    install_viewer_hooks(*viewer_, builder);
    builder.notification_facility = true;
    shell_ = std::make_unique<headless::HeadlessShell>(std::move(builder),
                                                       config::build_app_context(config::embedded_asset_set()));
  }
  void TearDown() override {
    shell_->drain();
    viewer_.reset();  // every task has ended before the shell goes
    shell_.reset();
    set_arguments({});
  }

  static void set_arguments(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    platform::process_set_arguments(static_cast<int>(argv.size()), argv.data());
  }

  // The requests that match one of `ops` (the operation is the first word).
  std::vector<std::string> requests_of(std::initializer_list<std::string> ops) const {
    std::vector<std::string> out;
    for (const auto& r : shell_->requests()) {
      std::string op = r.substr(0, r.find(' '));
      for (const auto& o : ops)
        if (op == o) out.push_back(r);
    }
    return out;
  }
  std::vector<std::string> window_requests() const {
    return requests_of({"window_show", "window_restore", "window_maximize", "window_flash", "window_focus"});
  }

  std::string service_page() const { return config::service_origin() + "/en/view/x"; }
  std::string local_page() const { return shell_->shell_local_origin() + "/index.html"; }

  std::unique_ptr<Viewer> viewer_;
  std::unique_ptr<headless::HeadlessShell> shell_;
};

}  // namespace eq::testing
