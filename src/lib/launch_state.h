// What page loads and second starts remember between calls: the launcher page's address,
// whether the command line's link was handed over, and second starts that came too early.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/first_load_gate.h"

namespace eq {

struct LaunchState {
  // Set once, never replaced.
  std::mutex launcher_mutex;
  std::optional<std::string> launcher_url;  // GUARDED_BY(launcher_mutex)

  std::atomic<bool> command_line_link_handed_over{false};

  // Second starts that arrive while the program itself is still starting: before the main
  // window exists, or before its first page is there to take a link. Kept until then.
  std::mutex early_mutex;
  bool page_ready = false;                          // GUARDED_BY(early_mutex)
  std::vector<std::vector<std::string>> waiting;    // GUARDED_BY(early_mutex)

  FirstLoadGate after_first_load;
};

}  // namespace eq
