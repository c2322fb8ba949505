// What a command may ask of the shell: the windows and their web views, toasts and the folder
// picker. Not the loop's life, the tray or the configuration: those stay with the shell.
#pragma once

#include "platform/folder_picker.h"
#include "platform/toasts.h"
#include "platform/window_shell.h"

namespace eq::platform {

class CommandContext : public WindowShell, public Toaster, public FolderPicker {};

}  // namespace eq::platform
