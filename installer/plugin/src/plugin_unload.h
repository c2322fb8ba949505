// Releasing what the plug-in took over, when the installer unloads it.
#pragma once

#include <windows.h>

namespace eq {

// Registered with the installer; acts on the unload and GUI-unload kinds and is
// harmless when called again.
UINT_PTR __cdecl OnPluginUnload(int kind);

}  // namespace eq
