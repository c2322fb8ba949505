// The name under which a downloaded file is saved: read from the reply's content-disposition,
// cleaned of everything a Windows file name cannot hold (the same cleaning on every system),
// and made free in the chosen folder by numbering.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace eq {

inline constexpr std::string_view kDefaultDownloadName = "Emberquaint-file";
inline constexpr std::size_t kDownloadNameLimit = 180;

// A clean name of 1 to 180 characters; "Emberquaint-file" when the header gives none.
std::string file_name_from_content_disposition(const std::optional<std::string>& header_value);
// Drops control characters and '"', '*', '/', ':', '<', '>', '?', '\' and '|', and keeps at
// most `limit` of the remaining characters.
std::string sanitize_file_name(std::string_view text, std::size_t limit);
// `folder` joined with `name`, or with its first free numbered form "stem (i).ext" for i up
// to 9999, or at last with "Emberquaint-file-{pid}" (not tested). Each form is made to fit
// the folder's file-name limit in bytes (a clean name may take 720). Reads the file system
// only.
std::string unique_download_path(const std::string& folder, const std::string& name);

// The same search, beginning at form `first` (the forms before it are known to be taken), with
// the form found: 0 for the name itself, i for "stem (i).ext", kLastResortForm for the
// last-resort name.
inline constexpr int kLastResortForm = 10000;
struct DownloadPath {
  std::string path;
  int form = 0;
};
DownloadPath free_download_path(const std::string& folder, const std::string& name, int first);

// The parts used above, for their own tests.
std::string join_download_path(const std::string& folder, std::string_view name);
// `name` (number 0) or its numbered form "stem (number).ext", within `limit` bytes: the stem
// is shortened on a character boundary, the number and the extension are kept.
std::string fitted_download_name(std::string_view name, int number, std::size_t limit);
std::string numbered_download_name(std::string_view name, int number);

}  // namespace eq
