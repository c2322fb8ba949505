// The program's command handler: matches the ten command names and answers at once or
// starts the command's body as a task.
#pragma once

#include <string>
#include <vector>

#include "platform/command.h"

namespace eq {

class Viewer;

// True for each of the ten names, whatever then happens to the call; false otherwise.
// Once the viewer stops taking commands, every call is answered with an error.
bool dispatch_command(Viewer& viewer, platform::CommandCall call);

// The program and arguments that open the desktop's notification settings.
struct SettingsLauncher {
  std::string program;
  std::vector<std::string> args;
};
SettingsLauncher notification_settings_launcher();

}  // namespace eq
