"""A folder on a FUSE file system without no-replace renames and without
hard links, as VirtualBox shared folders, sshfs and FUSE exFAT are: a
pass-through of another folder. Run as a program (needs root):

    python3 fuse_folder.py BACKING MOUNTPOINT

It serves in the foreground until the mount is taken away. Tests use
FuseFolder, which mounts, waits and unmounts."""

import errno
import os
import subprocess
import sys
import time


class FuseFolder:
    """Mounts the pass-through of `backing` at `mountpoint` for a with-block."""

    def __init__(self, backing, mountpoint):
        self.backing = backing
        self.mountpoint = mountpoint

    def __enter__(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.abspath(__file__), self.backing, self.mountpoint],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 20
        while not os.path.ismount(self.mountpoint):
            if self.proc.poll() is not None:
                raise AssertionError(f"the FUSE folder did not mount: {self.proc.stderr.read()}")
            if time.monotonic() > deadline:
                self.proc.kill()
                raise AssertionError("the FUSE folder did not mount within 20 s")
            time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        subprocess.run(["umount", "-l", self.mountpoint], capture_output=True, timeout=30)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(5)
        self.proc.stderr.close()


def main():
    from fusepy import FUSE, FuseOSError, Operations

    class PassThrough(Operations):
        """Every call on the backing folder, except that link() is refused;
        the FUSE library itself has no rename with flags, so a no-replace
        rename fails with EINVAL."""

        def __init__(self, root):
            self.root = root

        def _path(self, path):
            return os.path.join(self.root, path.lstrip("/"))

        def getattr(self, path, fh=None):
            st = os.lstat(self._path(path))
            return {k: getattr(st, k) for k in ("st_atime", "st_ctime", "st_gid", "st_mode", "st_mtime", "st_nlink",
                                                "st_size", "st_uid")}

        def readdir(self, path, fh):
            return [".", ".."] + os.listdir(self._path(path))

        def access(self, path, mode):
            if not os.access(self._path(path), mode):
                raise FuseOSError(errno.EACCES)

        def mkdir(self, path, mode):
            os.mkdir(self._path(path), mode)

        def rmdir(self, path):
            os.rmdir(self._path(path))

        def unlink(self, path):
            os.unlink(self._path(path))

        def rename(self, old, new):
            os.rename(self._path(old), self._path(new))

        def link(self, target, source):
            raise FuseOSError(errno.EPERM)

        def symlink(self, target, source):
            raise FuseOSError(errno.EPERM)

        def chmod(self, path, mode):
            os.chmod(self._path(path), mode)

        def chown(self, path, uid, gid):
            os.chown(self._path(path), uid, gid)

        def utimens(self, path, times=None):
            os.utime(self._path(path), times)

        def truncate(self, path, length, fh=None):
            os.truncate(self._path(path), length)

        def open(self, path, flags):
            return os.open(self._path(path), flags)

        def create(self, path, mode, fi=None):
            return os.open(self._path(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)

        def read(self, path, size, offset, fh):
            return os.pread(fh, size, offset)

        def write(self, path, data, offset, fh):
            return os.pwrite(fh, data, offset)

        def flush(self, path, fh):
            return 0

        def release(self, path, fh):
            os.close(fh)

        def fsync(self, path, datasync, fh):
            os.fsync(fh)

        def statfs(self, path):
            s = os.statvfs(self._path(path))
            return {k: getattr(s, k) for k in ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree",
                                               "f_files", "f_flag", "f_frsize", "f_namemax")}

    FUSE(PassThrough(sys.argv[1]), sys.argv[2], foreground=True, nothreads=True)


if __name__ == "__main__":
    main()
