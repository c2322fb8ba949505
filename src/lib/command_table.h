// The program's command handler: matches the ten command names and answers at once or
// starts the command's body as a task.
#pragma once

#include "platform/command.h"

namespace eq {

// True for each of the ten names, whatever then happens to the call; false otherwise.
bool dispatch_command(platform::CommandCall call);

}  // namespace eq
