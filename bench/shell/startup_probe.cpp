// The viewer program as the start-up benchmark times it: the program's own entry point and
// GTK shell (single-copy guard, context thread, set-up step with the tray icon and the wipe,
// the launcher page), ending the process when the main window's first page load has
// finished (status 3 if that page was not the launcher); the URL-scheme registration starts
// only after that load. Timed as a whole process by startup_vs_bare.py, beside eq_bare_webkit.
#include <cstdlib>
#include <utility>

#include "lib/startup.h"
#include "shell_gtk/gtk_shell.h"

int main(int argc, char** argv) {
  auto real = eq::shell_gtk::gtk_shell_factory();
  auto factory = [real](eq::platform::ShellBuilder builder, eq::config::AppContext context) {
    builder.page_load_hook = [hook = std::move(builder.page_load_hook)](eq::platform::Shell& app,
                                                                        const eq::platform::PageLoadEvent& event) {
      if (hook) hook(app, event);
      if (event.window_label != "main" || event.phase != eq::platform::PageLoadPhase::Finished) return;
      // Another first page would be a different start: the figure would not mean anything.
      std::_Exit(event.url.starts_with(app.shell_local_origin()) ? 0 : 3);
    };
    return real(std::move(builder), std::move(context));
  };
  return eq::entry_point(argc, argv, factory);
}
