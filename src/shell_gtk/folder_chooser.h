// The native folder picker: GtkFileChooserNative in select-folder mode (the desktop's own
// dialog through the portal where there is one).
#pragma once

#include <string>

#include "platform/folder_picker.h"

namespace eq::shell_gtk {

// Shows the picker; call on the loop thread. Exactly one of the reply's calls follows later.
void show_folder_chooser(const std::string& title, platform::FolderPickerReply reply);

}  // namespace eq::shell_gtk
