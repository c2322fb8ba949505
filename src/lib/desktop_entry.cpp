// Placeholder until the desktop entry lands; replaced by its implementation.
#include "lib/desktop_entry.h"

namespace eq {

Status register_desktop_entry(const std::string&) { return make_error("desktop entry registration unavailable"); }

}  // namespace eq
