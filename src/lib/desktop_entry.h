// URL-scheme registration on Linux desktops: a desktop entry that handles
// x-scheme-handler/emberquaint, made the default handler.
#pragma once

#include <string>

#include "platform/result.h"

namespace eq {

Status register_desktop_entry(const std::string& program_path);

}  // namespace eq
