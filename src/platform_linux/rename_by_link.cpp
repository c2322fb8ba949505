#include "platform_linux/rename_by_link.h"

#include <cerrno>
#include <unistd.h>

namespace eq::platform {

int rename_by_link(const char* from, const char* to, UnlinkFunction unlink_fn) {
  if (::link(from, to) != 0) return -1;
  if (unlink_fn(from) == 0) return 0;
  // Both names are now on the file: take the new one back, so the caller's clean-up of the
  // old name leaves nothing behind, and report the failure.
  const int saved = errno;
  (void)unlink_fn(to);
  errno = saved;
  return -1;
}

}  // namespace eq::platform
