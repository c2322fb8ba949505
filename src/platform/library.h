// Shared-library loading by full path, for run-time bound libraries.
#pragma once

#include <string>

#include "platform/result.h"

namespace eq::platform {

struct LibraryHandle {
  void* handle = nullptr;
};

// Loads the library at `path`; its own folder is searched for its dependencies.
Result<LibraryHandle> library_load(const std::string& path);
// The address of an exported name, or null when it is missing.
void* library_symbol(LibraryHandle lib, const char* name);
void library_free(LibraryHandle lib);
// The canonical path with links resolved.
Result<std::string> path_resolve_plain(const std::string& path);

}  // namespace eq::platform
