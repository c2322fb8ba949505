// The desktop shell on Linux: GTK 3 windows with WebKitGTK web views behind the platform seam.
#pragma once

#include "platform/shell.h"

namespace eq::shell_gtk {

// Builds the GTK shell. Installs the single-copy guard first when asked: a later copy hands
// its arguments to the running one and gets no shell (a null pointer), before any display,
// window or tray icon exists.
platform::ShellFactory gtk_shell_factory();

}  // namespace eq::shell_gtk
