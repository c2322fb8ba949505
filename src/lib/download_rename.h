// The last step of a download: the finished temporary file takes the first free name in its
// folder.
#pragma once

#include <functional>
#include <string>

#include "platform/result.h"
#include "platform/runtime.h"

namespace eq {

// A rename within a folder that never replaces an existing file (platform::file_rename_async),
// on the given run time.
using DownloadRename =
    std::function<platform::Task<Status>(platform::Runtime& runtime, std::string from, std::string to)>;

// Renames `temp_path` to the first free form of `name` in `folder` and returns the final path.
// The choice and the rename are two steps, and a file may take the chosen name in between
// (another download of the same name finishing at the same moment): the rename then fails
// without replacing it, and the search goes on from the next form. Bounded: each retry starts
// at a later form. Fails with the rename's error when the rename fails for another reason or
// when the last-resort name is taken too.
platform::Task<Result<std::string>> rename_to_free_name(DownloadRename rename, platform::Runtime& runtime,
                                                        std::string temp_path, std::string folder, std::string name);

}  // namespace eq
