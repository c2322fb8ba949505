// A rename that never replaces its target, for file systems without renameat2: a hard link
// (which fails when the target exists), then the removal of the old name.
#pragma once

namespace eq::platform {

using UnlinkFunction = int (*)(const char* path);

// 0 when `from` now goes by `to` alone; -1 with errno set otherwise, and then `from` is as it
// was and `to` is not left behind. `unlink_fn` removes a name (::unlink; tests pass another).
int rename_by_link(const char* from, const char* to, UnlinkFunction unlink_fn);

}  // namespace eq::platform
