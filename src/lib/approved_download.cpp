// Placeholder until the download lands; replaced by its implementation.
#include "lib/approved_download.h"

namespace eq {

platform::Task<void> download_approved_file_task(platform::CommandCall call) {
  platform::command_reply_error(call, "download_failed:unavailable");
  co_return;
}

}  // namespace eq
