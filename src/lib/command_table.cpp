// Placeholder until the command table lands; replaced by its implementation.
#include "lib/command_table.h"

namespace eq {

bool dispatch_command(platform::CommandCall) { return false; }

}  // namespace eq
