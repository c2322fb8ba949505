// Loads the plug-in and calls its exports the way the installer does: through
// a real string stack of GlobalAlloc nodes and an extra-parameters record.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "installer_interface.h"

namespace eqtest {

// The installer's string stack, owned by the test.
class StringStack {
 public:
  explicit StringStack(int string_size = 1024) : string_size_(string_size) {}
  StringStack(const StringStack&) = delete;
  StringStack& operator=(const StringStack&) = delete;
  ~StringStack();

  void Push(const std::wstring& text);
  std::optional<std::wstring> Pop();
  size_t Depth() const;

  eq::StackNode** Top() { return &top_; }
  int string_size() const { return string_size_; }

 private:
  eq::StackNode* top_ = nullptr;
  int string_size_;
};

// Pixel height and weight of every font the plug-in made, in order.
std::vector<std::pair<int, int>>& FontsMade();

class PluginHost {
 public:
  PluginHost() = default;
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;
  ~PluginHost() { Unload(); }

  // Loads EmberquaintUI.dll from beside the test program and counts its fonts.
  bool Load();
  // Runs the registered unload callback (as the installer does) and frees the library.
  void Unload();

  void Init(HWND main_window, StringStack& stack);
  void Page(HWND main_window, StringStack& stack);
  void ConfirmPrevious(HWND main_window, StringStack& stack);
  void BeginPreviousRemoval(HWND main_window, StringStack& stack);
  void EndPreviousRemoval(HWND main_window, StringStack& stack);

  // Points the plug-in's import of dll!function at a replacement; gives the
  // original address, or none when the plug-in does not import it.
  void* PatchImport(const char* dll, const char* function, void* replacement);

  // The callback that Init registered, if any.
  eq::PluginCallback unload_callback() const;
  // How often the plug-in registered an unload callback.
  static int Registrations();
  HMODULE module() const { return module_; }

 private:
  using Export = void(__cdecl*)(HWND, int, wchar_t*, eq::StackNode**, eq::InstallerExtra*);
  void Call(Export function, HWND main_window, StringStack& stack);

  HMODULE module_ = nullptr;
  Export init_ = nullptr;
  Export page_ = nullptr;
  Export confirm_ = nullptr;
  Export begin_ = nullptr;
  Export end_ = nullptr;
};

// Path of a file beside the test program.
std::wstring BesideProgram(const wchar_t* name);

}  // namespace eqtest
