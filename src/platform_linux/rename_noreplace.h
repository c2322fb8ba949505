// A rename within a folder that never replaces its target, on every file system:
// renameat2(RENAME_NOREPLACE) where it works; else a hard link (which fails when the target
// exists) and the removal of the old name; else, where neither is to be had (many FUSE mounts),
// the target name taken by an exclusive create and the file renamed over that reservation. A
// rename there that reports a failure may still have taken effect (a network or FUSE time-out):
// the old name tells, and the reservation goes only while the file still has it.
#pragma once

#include <functional>

namespace eq::platform {

// The system calls the rename is made of. Each answers as the system call does: 0, or -1 with
// errno set. Tests replace them to play file systems that lack one.
struct RenameCalls {
  std::function<int(const char* from, const char* to)> rename_noreplace;  // renameat2, RENAME_NOREPLACE
  std::function<int(const char* from, const char* to)> link;
  std::function<int(const char* path)> create_exclusive;  // open(O_CREAT | O_EXCL), closed again
  std::function<int(const char* from, const char* to)> rename;
  std::function<int(const char* path)> unlink;
  std::function<int(const char* path)> lstat;  // 0 when the name is there; ENOENT when not
};

// The calls of this system.
RenameCalls system_rename_calls();

// 0 when `from` now goes by `to` alone; -1 with errno set otherwise, and then `from` is as it
// was, `to` is as it was, and nothing else is left behind (but a reservation whose rename
// failed while the old name could not be examined). EEXIST: `to` exists.
int rename_noreplace(const char* from, const char* to, const RenameCalls& calls);

}  // namespace eq::platform
