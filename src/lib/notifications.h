// Toast notifications: the background notice, the test toast and the release decision.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/shell.h"

namespace eq {

// Shown once per process.
void show_background_notice(platform::Shell& app);
Status show_test_notification(platform::Shell& app, const std::string& locale);
void notify_release_decision(platform::Shell& app, bool approved, const std::string& locale,
                             std::optional<std::int64_t> remaining_downloads,
                             std::optional<std::string> grant_expires_at);

}  // namespace eq
