// Page loads and second starts: where review links reach the page in the main window.
#include <mutex>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "lib/review_links.h"
#include "lib/viewer.h"
#include "native_video/video_session.h"
#include "platform/json.h"
#include "platform/os.h"
#include "platform/url.h"

namespace eq {

namespace {

constexpr const char* kMainWindow = "main";

// The scheme of the shell's local pages, when it serves them under a scheme of its own.
std::optional<std::string> local_page_scheme(platform::Shell& app) {
  auto local = platform::url_parse(app.shell_local_origin());
  if (!local) return std::nullopt;
  return local->scheme;
}

// The launcher page is any http, https or local page that is not of the service origin.
bool qualifies_as_launcher(Viewer& viewer, platform::Shell& app, const platform::UrlParts& page) {
  auto service = platform::url_parse(viewer.options().service_origin);
  if (service && platform::url_origin(page).same_as(platform::url_origin(*service))) return false;
  if (page.scheme == "http" || page.scheme == "https") return true;
  auto local = local_page_scheme(app);
  return local && page.scheme == *local;
}

void record_launcher_url(Viewer& viewer, platform::Shell& app, const std::string& window_label) {
  if (launcher_url(viewer)) return;
  auto current = app.webview_current_url(window_label);
  if (!current) return;
  auto parsed = platform::url_parse(*current);
  if (!parsed || !qualifies_as_launcher(viewer, app, *parsed)) return;
  auto& launch = viewer.launch();
  std::lock_guard lock(launch.launcher_mutex);
  if (!launch.launcher_url) launch.launcher_url = platform::url_serialize(*parsed);
}

void run_launch_script(platform::Shell& app, const std::string& window_label, const ReviewLink& link) {
  std::string quoted = platform::json_quote_string(normalized_launch_url(link));
  (void)app.webview_run_script(window_label, launch_script(quoted));
}

// Hands the command line's first review link to the first page of the process, once.
void hand_over_command_line_link(Viewer& viewer, platform::Shell& app, const std::string& window_label) {
  if (viewer.launch().command_line_link_handed_over.exchange(true)) return;
  auto args = platform::process_arguments();
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (auto link = parse_review_link(args[i])) {
      run_launch_script(app, window_label, *link);
      return;
    }
  }
}

void hand_over_second_start(platform::Shell& app, const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (parse_review_link(arg)) {
      open_review_link(app, arg);
      return;
    }
  }
  show_main_window(app);
}

// The first page is there: the second starts that came before it are handled, in order.
void release_early_second_starts(Viewer& viewer, platform::Shell& app) {
  std::vector<std::vector<std::string>> waiting;
  {
    auto& early = viewer.launch();
    std::lock_guard lock(early.early_mutex);
    if (early.page_ready) return;
    early.page_ready = true;
    waiting.swap(early.waiting);
  }
  for (const auto& args : waiting) hand_over_second_start(app, args);
}

}  // namespace

std::optional<std::string> launcher_url(Viewer& viewer) {
  auto& launch = viewer.launch();
  std::lock_guard lock(launch.launcher_mutex);
  return launch.launcher_url;
}

void on_page_load(Viewer& viewer, platform::Shell& app, const platform::PageLoadEvent& event) {
  // Leaving the page ends its video, also when the navigation never commits.
  if (event.phase == platform::PageLoadPhase::Started) {
    video::close_video(viewer.video());
    return;
  }
  // From the commit on the web view shows the new document: its address is the page's, and
  // a script run now lands in it rather than in the page that is being left.
  record_launcher_url(viewer, app, event.window_label);
  hand_over_command_line_link(viewer, app, event.window_label);
  // After the command line's link: a second start came later, so its link wins.
  release_early_second_starts(viewer, app);
}

void on_second_instance(Viewer& viewer, platform::Shell& app, std::vector<std::string> args, std::string /*cwd*/) {
  {
    auto& early = viewer.launch();
    std::lock_guard lock(early.early_mutex);
    if (!early.page_ready) {
      early.waiting.push_back(std::move(args));
      return;
    }
  }
  hand_over_second_start(app, args);
}

void open_review_link(platform::Shell& app, std::string_view text) {
  auto link = parse_review_link(text);
  if (!link) return;
  show_main_window(app);
  if (!app.window_lookup(kMainWindow)) return;
  if (is_review_token_id(link->id)) {
    auto address = platform::url_parse(review_page_address(*link));
    if (!address) return;
    (void)app.webview_load_url(kMainWindow, platform::url_serialize(*address));
    return;
  }
  run_launch_script(app, kMainWindow, *link);
}

}  // namespace eq
