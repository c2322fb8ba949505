// Bringing the main window forward: the tray, a second start and a release decision use it.
#include "lib/review_links.h"

namespace eq {

void show_main_window(platform::CommandContext& app) {
  static const std::string kMain = "main";
  if (!app.window_lookup(kMain)) return;
  // Each request on its own, so one that fails does not stop the next.
  app.shell_post_to_event_loop([&app] { (void)app.window_show(kMain); });
  app.shell_post_to_event_loop([&app] { (void)app.window_restore(kMain); });
  app.shell_post_to_event_loop([&app] { (void)app.window_maximize(kMain); });
  app.shell_post_to_event_loop([&app] { (void)app.window_flash(kMain); });
  app.shell_post_to_event_loop([&app] { (void)app.window_focus(kMain); });
}

}  // namespace eq
