// Review links from the command line, a second start and the launcher page; page loads and
// bringing the main window forward.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"

namespace eq {

class Viewer;

// "emberquaint://review/<id>[?locale=..&theme=..]", with the id lower-cased.
struct ReviewLink {
  std::string id;
  std::optional<std::string> locale;  // "ar" or "en"
  std::optional<std::string> theme;   // "dark" or "light"
  bool operator==(const ReviewLink&) const = default;
};

// None for any text that is not a review link (text that is not UTF-8 included).
std::optional<ReviewLink> parse_review_link(std::string_view text);
// The canonical text: prefix, id, then "?locale=..&theme=.." with the pairs present.
std::string normalized_launch_url(const ReviewLink& link);
// Sets window.__EMBERQUAINT_LAUNCH_URL__ and dispatches 'emberquaint:deep-link' with the URL;
// `json_quoted_url` is the URL as a JSON string literal.
std::string launch_script(std::string_view json_quoted_url);
// True for an id of exactly 48 hexadecimal digits: a review token of the service.
bool is_review_token_id(std::string_view id);
// The service's review page for a token id, with "en" and "dark" unless the link names others.
std::string review_page_address(const ReviewLink& link);

// The page-load hook: closes the video at load start; at the first commit or finish that
// qualifies, records the launcher page's address once, and hands the command line's first
// review link to the first committed page of the process.
void on_page_load(Viewer& viewer, platform::Shell& app, const platform::PageLoadEvent& event);
// The single-copy guard's hand-over hook (arguments with the program path first). A hand-over
// that arrives before the first page has committed is kept until then.
void on_second_instance(Viewer& viewer, platform::Shell& app, std::vector<std::string> args, std::string cwd);
void open_review_link(platform::Shell& app, std::string_view text);
// Shows, restores, maximises, flashes and focuses the main window; callable from any thread.
void show_main_window(platform::CommandContext& app);

// The launcher page's address, once a page load has recorded it.
std::optional<std::string> launcher_url(Viewer& viewer);

}  // namespace eq
