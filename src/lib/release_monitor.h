// The release monitor: watches the service for the owner's decision.
#pragma once

#include "platform/command.h"
#include "platform/runtime.h"

namespace eq {

// The task body of `monitor_release`.
platform::Task<void> monitor_release_task(platform::CommandCall call);

}  // namespace eq
