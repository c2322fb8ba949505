// A small program on the GTK shell that opens the folder picker once and prints its answer:
// "folder:<path>", "cancelled" or "failed". The end-to-end test drives the picker.
#include <cstdio>

#include "config/app_context.h"
#include "config/embedded_assets.h"
#include "shell_gtk/gtk_shell.h"

int main() {
  eq::platform::ShellBuilder builder;
  builder.dialog_facility = true;
  builder.setup_hook = [](eq::platform::Shell& app) -> eq::Status {
    (void)app.window_hide("main");
    eq::platform::FolderPickerReply reply;
    reply.answer = [&app](std::optional<std::string> folder) {
      std::printf("%s\n", folder ? ("folder:" + *folder).c_str() : "cancelled");
      std::fflush(stdout);
      app.shell_exit_app(0);
    };
    reply.failed = [&app] {
      std::printf("failed\n");
      std::fflush(stdout);
      app.shell_exit_app(1);
    };
    app.dialog_choose_folder("Choose where to save the protected file", std::move(reply));
    return eq::ok_status();
  };
  auto shell = eq::shell_gtk::gtk_shell_factory()(std::move(builder),
                                                  eq::config::build_app_context(eq::config::embedded_asset_set()));
  if (!shell) {
    std::fprintf(stderr, "%s\n", shell.error().message.c_str());
    return 101;
  }
  return (*shell)->shell_run_app([](eq::platform::Shell&, eq::platform::RunEvent&) {});
}
