// The download of an approved file into a folder that the user picks: the body is streamed
// into a temporary file in that folder, which is renamed to a free name once complete.
#pragma once

#include <chrono>
#include <string>

#include "lib/download_rename.h"
#include "platform/command.h"
#include "platform/files.h"
#include "platform/result.h"
#include "platform/runtime.h"
#include "platform/shell.h"

namespace eq {

class Viewer;

struct DownloadResult {
  std::string filename;  // the server's name, cleaned
  std::string path;      // where the file was saved
};

// {"filename":"...","path":"..."}
std::string serialize_download_result(const DownloadResult& result);

// The time limit of the whole exchange, and the final rename. Tests shorten the one and wrap
// the other; the program keeps the defaults.
struct ApprovedDownloadSettings {
  std::chrono::milliseconds time_limit{90000};
  DownloadRename rename = platform::file_rename_async;
};

inline constexpr const char* kChooseFolderTitle = "Choose where to save the protected file";

// The whole download; the error is one of the "download_failed:..." codes or
// "invalid approved download request".
platform::Task<Result<DownloadResult>> perform_approved_download(Viewer& viewer, platform::CommandContext& app,
                                                                 std::string token, std::string email,
                                                                 std::string viewer_proof);

// The task body of `download_approved_file`.
platform::Task<void> download_approved_file_task(Viewer& viewer, platform::CommandCall call);

}  // namespace eq
