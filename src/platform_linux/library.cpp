#include "platform/library.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>

namespace eq::platform {

Result<LibraryHandle> library_load(const std::string& path) {
  // The library's own folder is searched for its dependencies through its RUNPATH/$ORIGIN;
  // RTLD_LOCAL keeps its symbols out of the program's namespace.
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = ::dlerror();
    return make_error(std::string("cannot load ") + path + ": " + (e ? e : "unknown error"));
  }
  return LibraryHandle{h};
}

void* library_symbol(LibraryHandle lib, const char* name) {
  if (!lib.handle) return nullptr;
  return ::dlsym(lib.handle, name);
}

void library_free(LibraryHandle lib) {
  if (lib.handle) ::dlclose(lib.handle);
}

Result<std::string> path_resolve_plain(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return make_error("cannot resolve " + path);
  return std::string(buf);
}

}  // namespace eq::platform
