// Review links from the command line, a second start and the launcher page; page loads and
// bringing the main window forward.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"

namespace eq {

struct ReviewLink {
  std::string id;
  std::optional<std::string> locale;
  std::optional<std::string> theme;
  bool operator==(const ReviewLink&) const = default;
};

std::optional<ReviewLink> parse_review_link(std::string_view text);
std::string normalized_launch_url(const ReviewLink& link);
std::string launch_script(std::string_view json_quoted_url);

void on_page_load(platform::Shell& app, const platform::PageLoadEvent& event);
void on_second_instance(platform::Shell& app, std::vector<std::string> args, std::string cwd);
void open_review_link(platform::Shell& app, std::string_view text);
void show_main_window(platform::Shell& app);

// The launcher page's address, once a page load has recorded it.
std::optional<std::string> launcher_url();

}  // namespace eq
