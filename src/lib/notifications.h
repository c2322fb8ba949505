// Toast notifications: the background notice, the test toast and the release decision.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace eq {

class Viewer;

// Shown once per viewer, even when the first attempt failed.
void show_background_notice(Viewer& viewer, platform::Shell& app);
// A build failure comes back as "notification unavailable: " and the reason.
Status show_test_notification(platform::CommandContext& app, const std::string& locale);
// Raises the decision toast (a failure is dropped), then brings the main window forward.
void notify_release_decision(platform::CommandContext& app, bool approved, const std::string& locale,
                             std::optional<std::int64_t> remaining_downloads,
                             std::optional<std::string> grant_expires_at);

// The toasts' contents.
platform::Toast background_notice_toast();
platform::Toast test_notification_toast(std::string_view locale);
platform::Toast release_decision_toast(bool approved, std::string_view locale,
                                       std::optional<std::int64_t> remaining_downloads,
                                       const std::optional<std::string>& grant_expires_at);
// 'T' becomes a blank, then the text is cut to its first 16 characters.
std::string shorten_expiry(std::string_view grant_expires_at);

}  // namespace eq
