// URL-scheme registration on Linux desktops: a desktop entry that handles
// x-scheme-handler/emberquaint, made the default handler.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace eq {

inline constexpr std::string_view kSchemeMimeType = "x-scheme-handler/emberquaint";

// Writes the desktop entry into $XDG_DATA_HOME/applications (default
// ~/.local/share/applications) and makes it the default handler of the scheme with xdg-mime.
// A stop asked through `stop` ends xdg-mime (with what it started) and fails the registration.
Status register_desktop_entry(const std::string& program_path, std::stop_token stop = {});

// One argument of an Exec line as the Desktop Entry rules want it in the file: quoted when
// it holds a reserved character, '"', '`', '$' and '\' escaped inside the quotes, '%'
// doubled, and then the string escapes of the file format applied. Fails for text that is
// not UTF-8 or holds a control character that the format cannot carry.
Result<std::string> desktop_exec_argument(std::string_view arg);
// The file name of the entry: the application identifier and ".desktop".
std::string desktop_entry_file_name();
// The whole entry for a program at `program_path`.
Result<std::string> desktop_entry_text(const std::string& program_path);

}  // namespace eq
