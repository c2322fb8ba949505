// The download of an approved file into a folder that the user picks.
#pragma once

#include "platform/command.h"
#include "platform/runtime.h"

namespace eq {

// The task body of `download_approved_file`.
platform::Task<void> download_approved_file_task(platform::CommandCall call);

}  // namespace eq
