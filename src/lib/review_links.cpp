// Placeholder until review links land; replaced by their implementation.
#include "lib/review_links.h"

namespace eq {

std::optional<ReviewLink> parse_review_link(std::string_view) { return std::nullopt; }
std::string normalized_launch_url(const ReviewLink& link) { return "emberquaint://review/" + link.id; }
std::string launch_script(std::string_view) { return ""; }
void on_page_load(platform::Shell&, const platform::PageLoadEvent&) {}
void on_second_instance(platform::Shell& app, std::vector<std::string>, std::string) { show_main_window(app); }
void open_review_link(platform::Shell&, std::string_view) {}
void show_main_window(platform::Shell& app) {
  app.shell_post_to_event_loop([&app] {
    (void)app.window_show("main");
    (void)app.window_focus("main");
  });
}
std::optional<std::string> launcher_url() { return std::nullopt; }

}  // namespace eq
