// The release monitor: watches the service for the owner's decision on a full-access request
// and, when it comes, raises the release notification and sends the main window to the
// review page. At most one monitor runs per review token and e-mail address.
#pragma once

#include <chrono>
#include <string>

#include "platform/command.h"
#include "platform/runtime.h"
#include "platform/shell.h"

namespace eq {

// What one monitor task owns (normalised copies).
struct ReleaseMonitor {
  platform::CommandContext* app = nullptr;
  std::string token;
  std::string email;
  std::string name;
  std::string locale;
  std::string theme;
  std::string viewer_proof;
  std::string key;
};

// The pace of every monitor. Tests shorten it; the program keeps the defaults.
struct ReleaseMonitorTimings {
  std::chrono::milliseconds retry_delay{5000};     // after an attempt that brought no decision
  std::chrono::milliseconds attempt_limit{12000};  // one whole attempt, connect to last byte
};
void set_release_monitor_timings(const ReleaseMonitorTimings& timings);
ReleaseMonitorTimings release_monitor_timings();

// The task body of `monitor_release`.
platform::Task<void> monitor_release_task(platform::CommandCall call);

std::string release_monitor_key(const std::string& token, const std::string& email);
void remove_release_monitor(const std::string& key);
platform::Task<void> run_release_monitor(ReleaseMonitor monitor);

// Tests only: whether a key is registered, and a way to set the set's broken mark.
bool release_monitor_registered(const std::string& key);
void break_release_monitors_for_tests();

}  // namespace eq
