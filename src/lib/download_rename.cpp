#include "lib/download_rename.h"

#include "lib/download_file_name.h"
#include "platform/os.h"

namespace eq {

platform::Task<Result<std::string>> rename_to_free_name(DownloadRename rename, platform::Runtime& runtime,
                                                        std::string temp_path, std::string folder, std::string name) {
  int first = 0;
  for (;;) {
    DownloadPath chosen = free_download_path(folder, name, first);
    Status renamed = co_await rename(runtime, temp_path, chosen.path);
    if (renamed) co_return chosen.path;
    // Taken since it was chosen. A link to nothing holds a name too, though the choice sees
    // it as free.
    if (chosen.form >= kLastResortForm || !platform::path_entry_exists(chosen.path)) co_return renamed.error();
    first = chosen.form + 1;
  }
}

}  // namespace eq
