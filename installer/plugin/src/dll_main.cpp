/*
 * Stores the module handle at load and turns off thread notifications.
 */
#include <windows.h>

#include "plugin_state.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    eq::ModuleHandle = module;
    DisableThreadLibraryCalls(module);
  }
  return TRUE;
}
