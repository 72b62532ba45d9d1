"""A small file system for a scenario: a tmpfs of a given size mounted on a
folder, so that a disk can be filled, and room made again, on purpose.
Mounting needs root: without it the scenario is skipped and says why (CI runs
it as root). The file system is always unmounted when the scenario leaves it."""

import errno
import os
import subprocess

from .node import Skip


def need_root():
    if os.geteuid() != 0:
        raise Skip("a small file system (a tmpfs mount) needs root; CI runs this scenario as root")


class SmallFs:
    """with SmallFs(path, size) as fs: ...  mounts a tmpfs of `size` bytes on `path`."""

    FILLER = "filler"

    def __init__(self, path, size):
        self.path = path
        self.size = size
        self.mounted = False

    def __enter__(self):
        need_root()
        os.makedirs(self.path, exist_ok=True)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % self.size, "tmpfs", self.path],
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise Skip("cannot mount a tmpfs on %s: %s" % (self.path, (r.stderr or r.stdout).strip()))
        self.mounted = True
        return self

    def __exit__(self, *exc):
        self.unmount()
        return False

    def unmount(self):
        if not self.mounted:
            return
        # A lazy unmount as a last resort: a process still holding a file must not leave the mount behind.
        if subprocess.run(["umount", self.path], capture_output=True).returncode != 0:
            subprocess.run(["umount", "-l", self.path], capture_output=True)
        self.mounted = False

    def resize(self, size):
        subprocess.run(["mount", "-o", "remount,size=%d" % size, self.path], check=True, capture_output=True)
        self.size = size

    def free(self):
        st = os.statvfs(self.path)
        return st.f_bavail * st.f_frsize

    @property
    def filler(self):
        return os.path.join(self.path, self.FILLER)

    def fill(self, leave=0):
        """Takes all the room but `leave` bytes (rounded to pages) with a filler file."""
        want = self.free() - leave
        if want <= 0:
            return
        with open(self.filler, "ab") as f:
            chunk = b"\0" * (1 << 16)
            while want > 0:
                try:
                    want -= f.write(chunk[:min(len(chunk), want)])
                    f.flush()
                except OSError as e:
                    if e.errno != errno.ENOSPC:
                        raise
                    break

    def unfill(self):
        try:
            os.remove(self.filler)
        except FileNotFoundError:
            pass
