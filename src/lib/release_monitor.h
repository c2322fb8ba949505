// The release monitor: watches the service for the owner's decision on a full-access request
// and, when it comes, raises the release notification and sends the main window to the
// review page. At most one monitor runs per review token and e-mail address.
#pragma once

#include <chrono>
#include <set>
#include <string>

#include "lib/breakable_mutex.h"

#include "platform/command.h"
#include "platform/runtime.h"
#include "platform/shell.h"

namespace eq {

class Viewer;

// What one monitor task owns (normalised copies).
struct ReleaseMonitor {
  Viewer* viewer = nullptr;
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

// The keys of the running monitors. A thread that ends abnormally while holding the lock
// leaves it broken: no monitor starts after that.
struct ActiveReleaseMonitors {
  BreakableMutex mutex;
  std::set<std::string> keys;  // GUARDED_BY(mutex)
};

// The task body of `monitor_release`.
platform::Task<void> monitor_release_task(Viewer& viewer, platform::CommandCall call);

std::string release_monitor_key(const std::string& token, const std::string& email);
void remove_release_monitor(Viewer& viewer, const std::string& key);
bool release_monitor_registered(Viewer& viewer, const std::string& key);
platform::Task<void> run_release_monitor(ReleaseMonitor monitor);

}  // namespace eq
