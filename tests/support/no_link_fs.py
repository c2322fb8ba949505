#!/usr/bin/env python3
"""A pass-through FUSE file system of one folder without hard links, as many FUSE mounts are
(network shares, sshfs, exFAT and NTFS through FUSE): link() answers EPERM. It speaks the
FUSE 2 protocol (fusepy on libfuse 2), which has no rename flags, so the kernel answers EINVAL
to renameat2 with RENAME_NOREPLACE.

Usage: no_link_fs.py BACKING_FOLDER MOUNT_POINT
Runs in the foreground, prints "mounted" once the kernel has opened the file system, and ends
when the mount point is unmounted (or when its parent process ends).
"""
import ctypes
import errno
import os
import signal
import sys

from fusepy import FUSE, FuseOSError, Operations

PR_SET_PDEATHSIG = 1


class NoLinks(Operations):
    use_ns = True

    def __init__(self, backing):
        self.backing = backing

    def _path(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    def init(self, path):
        print("mounted", flush=True)

    def getattr(self, path, fh=None):
        st = os.lstat(self._path(path))
        attrs = {key: getattr(st, key) for key in ("st_mode", "st_nlink", "st_size", "st_uid", "st_gid")}
        attrs.update(st_atime=st.st_atime_ns, st_mtime=st.st_mtime_ns, st_ctime=st.st_ctime_ns)
        return attrs

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def readlink(self, path):
        return os.readlink(self._path(path))

    def statfs(self, path):
        st = os.statvfs(self._path(path))
        return {key: getattr(st, key) for key in ("f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail",
                                                  "f_files", "f_ffree", "f_favail", "f_flag", "f_namemax")}

    def create(self, path, mode, fi=None):
        # The kernel asks only for names it found free; O_EXCL keeps a name taken meanwhile.
        return os.open(self._path(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)

    def open(self, path, flags):
        return os.open(self._path(path), flags & ~(os.O_CREAT | os.O_EXCL))

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        os.truncate(self._path(path), length)

    def fsync(self, path, datasync, fh):
        os.fsync(fh)

    def release(self, path, fh):
        os.close(fh)

    def chmod(self, path, mode):
        os.chmod(self._path(path), mode)

    def utimens(self, path, times=None):
        os.utime(self._path(path), ns=times)

    def unlink(self, path):
        os.unlink(self._path(path))

    def rename(self, old, new):
        os.rename(self._path(old), self._path(new))

    def link(self, target, source):
        raise FuseOSError(errno.EPERM)


def main():
    backing, mount_point = sys.argv[1], sys.argv[2]
    # Unmounted (libfuse's handler) when the test that started it ends without unmounting.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    FUSE(NoLinks(backing), mount_point, foreground=True, nothreads=True, fsname="eq-no-link-fs")


if __name__ == "__main__":
    main()
