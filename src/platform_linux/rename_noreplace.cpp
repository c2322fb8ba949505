#include "platform_linux/rename_noreplace.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace eq::platform {

namespace {

// What renameat2 answers where the kernel lacks the call (ENOSYS) or the file system its flag
// (EINVAL: FUSE, network file systems). From a regular file within one folder it has no other
// cause.
bool noreplace_rename_missing(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// What link answers where this file cannot get a second name: a file system without hard links
// (EPERM, the documented answer; ENOSYS from a FUSE file system without the operation;
// EOPNOTSUPP) or one that allows a file a single name (EMLINK; the file has only one). Every
// other answer keeps its meaning: EEXIST a taken name, EXDEV another file system.
bool hard_link_missing(int error) {
  return error == EPERM || error == ENOSYS || error == EOPNOTSUPP || error == EMLINK;
}

// After a hard link to `to`: the old name goes.
int drop_old_name(const char* from, const char* to, const RenameCalls& calls) {
  if (calls.unlink(from) == 0) return 0;
  // Both names are now on the file: take the new one back, so the caller's clean-up of the
  // old name leaves nothing behind, and report the failure.
  const int saved = errno;
  (void)calls.unlink(to);
  errno = saved;
  return -1;
}

// The name is taken first by an exclusive create, so the rename can only replace the empty
// file just made for it.
int rename_over_reservation(const char* from, const char* to, const RenameCalls& calls) {
  if (calls.create_exclusive(to) != 0) return -1;
  if (calls.rename(from, to) == 0) return 0;
  const int saved = errno;
  if (calls.lstat(from) != 0) {
    // The old name is gone: the rename took effect, whatever it answered, and `to` is the
    // file. Should the old name's state be unknown, `to` may be either, so it stays too: an
    // empty file left behind is better than a finished one lost.
    if (errno == ENOENT) return 0;
    errno = saved;
    return -1;
  }
  (void)calls.unlink(to);  // the reservation, still empty
  errno = saved;
  return -1;
}

}  // namespace

RenameCalls system_rename_calls() {
  RenameCalls calls;
  calls.rename_noreplace = [](const char* from, const char* to) {
#ifdef SYS_renameat2
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#else
    errno = ENOSYS;
    return -1;
#endif
  };
  calls.link = [](const char* from, const char* to) { return ::link(from, to); };
  calls.create_exclusive = [](const char* path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    (void)::close(fd);  // the name is taken whatever close says
    return 0;
  };
  calls.rename = [](const char* from, const char* to) { return ::rename(from, to); };
  calls.unlink = [](const char* path) { return ::unlink(path); };
  calls.lstat = [](const char* path) {
    struct stat st {};
    return ::lstat(path, &st);
  };
  return calls;
}

int rename_noreplace(const char* from, const char* to, const RenameCalls& calls) {
  if (calls.rename_noreplace(from, to) == 0) return 0;
  if (!noreplace_rename_missing(errno)) return -1;
  // A hard link never replaces its target.
  if (calls.link(from, to) == 0) return drop_old_name(from, to, calls);
  if (!hard_link_missing(errno)) return -1;
  return rename_over_reservation(from, to, calls);
}

}  // namespace eq::platform
