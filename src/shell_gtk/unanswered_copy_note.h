// The note a later start leaves when the running copy does not answer it.
#pragma once

#include "config/app_context.h"

namespace eq::shell_gtk {

// The program has no console, so besides the line on standard error the user gets a desktop
// notification. Waits briefly for the notification server to take it.
void tell_copy_not_answering(const config::AppContext& ctx);

}  // namespace eq::shell_gtk
