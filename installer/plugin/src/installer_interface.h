// The parts of the installer's plug-in interface that this library uses: its
// string stack, the extra-parameters record and the unload callback. Declared
// here from what the plug-in needs; the installer defines the layout.
#pragma once

#include <windows.h>

namespace eq {

// One entry of the installer's string stack: a single GlobalAlloc block whose
// text has room for string_size characters.
struct StackNode {
  StackNode* next;
  wchar_t text[1];
};

// Text of a node; the array above is only the start of it.
inline wchar_t* NodeText(StackNode* node) { return node->text; }

// Kinds passed to the unload callback.
enum PluginCallbackKind : int {
  NSPIM_UNLOAD = 0,
  NSPIM_GUIUNLOAD = 1,
};

using PluginCallback = UINT_PTR(__cdecl*)(int kind);

// Only the fourth member is used; the first three are opaque pointers of the
// installer's own.
struct InstallerExtra {
  void* exec_flags;
  void* execute_code_segment;
  void* validate_filename;
  int(__stdcall* RegisterPluginCallback)(HMODULE module, PluginCallback callback);
};

}  // namespace eq

// Every export has this shape: C calling convention, no return value.
#define EQ_PLUGIN_EXPORT(name)                                                            \
  extern "C" void __cdecl name(HWND hwndParent, int string_size, wchar_t* variables,      \
                               eq::StackNode** stacktop, eq::InstallerExtra* extra)
