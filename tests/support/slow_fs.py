#!/usr/bin/python3
"""A pass-through file system that answers every open and read late.

    slow_fs.py SOURCE_DIR MOUNTPOINT --delay-ms N

Mounts SOURCE_DIR at MOUNTPOINT and runs in the foreground until SIGTERM or
SIGINT, then unmounts. Every open (and create) and every read waits N
milliseconds before it is passed on, as a disk waking up, an SD card or a
network share would; examining names and listing directories are not
delayed, so a test can tell which call of the program under test waits.
Requests are served on threads of their own, so several delayed reads wait
side by side, as on a real device with a queue.

The kernel keeps no pages of a file across opens (no kernel_cache), so every
download of a file reads it from here again.

Needs /dev/fuse and the fusepy module (Debian: python3-fusepy); as root it
mounts without fusermount.
"""

import argparse
import errno
import os
import sys
import time

try:
    import fusepy as fuse
except ImportError:
    import fuse


class SlowPassthrough(fuse.Operations):
    def __init__(self, root, delay):
        self.root = os.path.realpath(root)
        self.delay = delay

    def _path(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def _wait(self):
        if self.delay > 0:
            time.sleep(self.delay)

    # Names and directories: passed on at once.

    def access(self, path, mode):
        if not os.access(self._path(path), mode):
            raise fuse.FuseOSError(errno.EACCES)

    def getattr(self, path, fh=None):
        st = os.fstat(fh) if fh is not None else os.lstat(self._path(path))
        keys = ("st_mode", "st_nlink", "st_uid", "st_gid", "st_size", "st_atime", "st_mtime", "st_ctime")
        out = {k: getattr(st, k) for k in keys}
        for k in ("st_atime", "st_mtime", "st_ctime"):
            out[k + "_ns"] = getattr(st, k + "_ns")
        return out

    def readdir(self, path, fh):
        yield "."
        yield ".."
        with os.scandir(self._path(path)) as it:
            for entry in it:
                yield entry.name

    def readlink(self, path):
        return os.readlink(self._path(path))

    def statfs(self, path):
        st = os.statvfs(self._path(path))
        keys = ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files", "f_flag",
                "f_frsize", "f_namemax")
        return {k: getattr(st, k) for k in keys}

    def mkdir(self, path, mode):
        os.mkdir(self._path(path), mode)

    def rmdir(self, path):
        os.rmdir(self._path(path))

    def unlink(self, path):
        os.unlink(self._path(path))

    def rename(self, old, new):
        os.rename(self._path(old), self._path(new))

    def chmod(self, path, mode):
        os.chmod(self._path(path), mode)

    def utimens(self, path, times=None):
        os.utime(self._path(path), ns=times and tuple(int(t * 1e9) if isinstance(t, float) else t for t in times))

    def truncate(self, path, length, fh=None):
        if fh is not None:
            os.ftruncate(fh, length)
        else:
            os.truncate(self._path(path), length)

    # Opening and reading: late.

    def open(self, path, flags):
        self._wait()
        return os.open(self._path(path), flags)

    def create(self, path, mode, fi=None):
        self._wait()
        return os.open(self._path(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)

    def read(self, path, size, offset, fh):
        self._wait()
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        if datasync:
            os.fdatasync(fh)
        else:
            os.fsync(fh)

    def release(self, path, fh):
        os.close(fh)


def main():
    parser = argparse.ArgumentParser(description="Pass-through file system that delays each open and read.")
    parser.add_argument("source")
    parser.add_argument("mountpoint")
    parser.add_argument("--delay-ms", type=float, default=200.0, help="delay of each open and read (default 200)")
    args = parser.parse_args()
    if not os.path.isdir(args.source):
        sys.exit("slow_fs: not a directory: " + args.source)
    # The library's own loop catches SIGTERM and SIGINT, leaves the loop and
    # unmounts before this returns.
    fuse.FUSE(SlowPassthrough(args.source, args.delay_ms / 1000.0), args.mountpoint, foreground=True,
              nothreads=False, default_permissions=True, fsname="slow_fs", subtype="slow_fs")


if __name__ == "__main__":
    main()
