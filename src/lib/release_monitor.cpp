// Placeholder until the release monitor lands; replaced by its implementation.
#include "lib/release_monitor.h"

namespace eq {

platform::Task<void> monitor_release_task(platform::CommandCall call) {
  platform::command_reply_error(call, "release monitor unavailable");
  co_return;
}

}  // namespace eq
