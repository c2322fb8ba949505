/*
 * Plays the installer's part for the plug-in DLL: loads it, finds its exports, passes them a
 * string stack and runs its unload callback at the end. Load also redirects the DLL's import of
 * CreateFontW to a counting version, so FontsMade lists fonts from Init onwards. The registration
 * record, the variables and the font list are shared by all hosts in the process, and Load clears
 * the record and the list. Load must succeed before an export is called.
 */
#include "plugin_host.h"

#include <cstring>

namespace eqtest {
namespace {

// The registration function gets no pointer to a host, so what it receives is kept at file scope.
HMODULE registered_module = nullptr;
eq::PluginCallback registered_callback = nullptr;
int registrations = 0;
// Starts as zeros and is handed to each export call; Load does not clear it, so contents carry
// over between tests.
wchar_t variables[25 * 1024];

int __stdcall RegisterPluginCallback(HMODULE module, eq::PluginCallback callback) {
  registered_module = module;
  registered_callback = callback;
  ++registrations;
  return 0;
}

// Only the registration function is supplied; the other three members are null.
eq::InstallerExtra extra_parameters{nullptr, nullptr, nullptr, RegisterPluginCallback};

using CreateFontWFunction = decltype(&CreateFontW);
CreateFontWFunction real_create_font = nullptr;

HFONT WINAPI CountingCreateFontW(int height, int width, int escapement, int orientation,
                                 int weight, DWORD italic, DWORD underline, DWORD strike,
                                 DWORD charset, DWORD out_precision, DWORD clip_precision,
                                 DWORD quality, DWORD pitch, LPCWSTR face) {
  // Recorded before the real call, so a request counts even when no font comes back.
  FontsMade().emplace_back(height, weight);
  return real_create_font(height, width, escapement, orientation, weight, italic, underline,
                          strike, charset, out_precision, clip_precision, quality, pitch, face);
}

// Points the module's import of dll!function at a replacement; gives the
// original address, or none when the module does not import it.
void* PatchModuleImport(HMODULE module, const char* dll, const char* function, void* replacement) {
  // A module handle is the address the image is loaded at, and the offsets in its headers count
  // from there.
  auto* base = reinterpret_cast<BYTE*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return nullptr;
  for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       import->Name != 0; ++import) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + import->Name), dll) != 0) continue;
    // The two tables run in parallel: the first keeps the imported names, the second holds the
    // addresses the loader filled in. The name is found in one and the slot with the same index is
    // changed in the other.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal has no name to compare.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) != 0) continue;
      DWORD old_protection = 0;
      // The import table may be read-only once loaded, so the slot is made writable for the change
      // and then gets its old protection back.
      VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &old_protection);
      void* original = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof(void*), old_protection, &old_protection);
      return original;
    }
  }
  return nullptr;
}

template <typename Function>
Function ResolveAs(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

std::vector<std::pair<int, int>>& FontsMade() {
  static std::vector<std::pair<int, int>> fonts;
  return fonts;
}

StringStack::~StringStack() {
  while (Pop()) {
  }
}

void StringStack::Push(const std::wstring& text) {
  auto* node = static_cast<eq::StackNode*>(
      GlobalAlloc(GPTR, sizeof(eq::StackNode) + static_cast<SIZE_T>(string_size_) * 2));
  lstrcpynW(eq::NodeText(node), text.c_str(), string_size_);
  node->next = top_;
  top_ = node;
}

std::optional<std::wstring> StringStack::Pop() {
  if (top_ == nullptr) return std::nullopt;
  eq::StackNode* node = top_;
  // The text is copied out before the node is freed. An empty stack gives no value, which differs
  // from an empty string.
  std::wstring text(eq::NodeText(node));
  top_ = node->next;
  GlobalFree(node);
  return text;
}

size_t StringStack::Depth() const {
  size_t depth = 0;
  for (eq::StackNode* node = top_; node != nullptr; node = node->next) ++depth;
  return depth;
}

std::wstring BesideProgram(const wchar_t* name) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  // Cuts after the last separator and keeps it, so the name can be appended directly.
  folder.resize(folder.find_last_of(L"\\/") + 1);
  return folder + name;
}

bool PluginHost::Load() {
  registered_module = nullptr;
  registered_callback = nullptr;
  registrations = 0;
  FontsMade().clear();
  // The DLL should not still be loaded here: in a patched copy the import already leads to
  // CountingCreateFontW, which would then be taken for the original and call itself.
  module_ = LoadLibraryW(BesideProgram(L"EmberquaintUI.dll").c_str());
  if (module_ == nullptr) return false;
  init_ = ResolveAs<Export>(module_, "Init");
  page_ = ResolveAs<Export>(module_, "Page");
  confirm_ = ResolveAs<Export>(module_, "ConfirmPrevious");
  begin_ = ResolveAs<Export>(module_, "BeginPreviousRemoval");
  end_ = ResolveAs<Export>(module_, "EndPreviousRemoval");
  void* original = PatchImport("gdi32.dll", "CreateFontW",
                               reinterpret_cast<void*>(&CountingCreateFontW));
  if (original != nullptr) real_create_font = reinterpret_cast<CreateFontWFunction>(original);
  // A missing export or import fails the load but leaves module_ set, so Unload still frees the
  // library.
  return init_ && page_ && confirm_ && begin_ && end_ && original != nullptr;
}

void PluginHost::Unload() {
  if (module_ == nullptr) return;
  if (registered_callback != nullptr && registered_module == module_) {
    // The callback is code inside the DLL, so it has to run before FreeLibrary.
    registered_callback(eq::NSPIM_GUIUNLOAD);
  }
  FreeLibrary(module_);
  module_ = nullptr;
  registered_callback = nullptr;
  registered_module = nullptr;
}

void* PluginHost::PatchImport(const char* dll, const char* function, void* replacement) {
  return module_ != nullptr ? PatchModuleImport(module_, dll, function, replacement) : nullptr;
}

int PluginHost::Registrations() { return registrations; }

eq::PluginCallback PluginHost::unload_callback() const {
  // Comparing modules keeps a callback registered by another module from being returned as this
  // one's.
  return registered_module == module_ ? registered_callback : nullptr;
}

void PluginHost::Call(Export function, HWND main_window, StringStack& stack) {
  // Top() passes the address of the stack's head, so whatever the plug-in pops or pushes changes
  // the test's own stack.
  function(main_window, stack.string_size(), variables, stack.Top(), &extra_parameters);
}

void PluginHost::Init(HWND main_window, StringStack& stack) { Call(init_, main_window, stack); }
void PluginHost::Page(HWND main_window, StringStack& stack) { Call(page_, main_window, stack); }
void PluginHost::ConfirmPrevious(HWND main_window, StringStack& stack) {
  Call(confirm_, main_window, stack);
}
void PluginHost::BeginPreviousRemoval(HWND main_window, StringStack& stack) {
  Call(begin_, main_window, stack);
}
void PluginHost::EndPreviousRemoval(HWND main_window, StringStack& stack) {
  Call(end_, main_window, stack);
}

}  // namespace eqtest
