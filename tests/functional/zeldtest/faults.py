"""Faults of the machine put in a node's way: a user who may not create its
data directory and a volume that is read-only. (A standard output whose reader
goes away is Node.through_reader.)"""

import os
import shutil
import subprocess
import tempfile

from .node import Skip, scaled

NOBODY = 65534


def as_unprivileged(args):
    """`args` run as a user without privileges: as root through setpriv as
    nobody, else as they are."""
    if os.geteuid() != 0:
        return list(args)
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        raise Skip("setpriv (util-linux) is needed to run the node without root")
    return [setpriv, "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "--"] + list(args)


def on_read_only(folder, args, keep_content=False):
    """`args` run in a mount namespace of their own in which `folder` is
    read-only: an empty read-only tmpfs over it, or with `keep_content` the
    folder itself bound read-only. The mount ends with the namespace."""
    if keep_content:
        script = 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift && exec "$@"'
    else:
        script = 'mount -t tmpfs -o ro,size=64k tmpfs "$1" && shift && exec "$@"'
    prefix = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        prefix.append("--map-root-user")
    return prefix + ["sh", "-c", script, "sh", folder] + list(args)


def need_read_only_mounts():
    """Skips unless this machine lets a mount namespace be made here."""
    if shutil.which("unshare") is None:
        raise Skip("unshare (util-linux) is needed for a read-only volume")
    probe = tempfile.mkdtemp(prefix="zeld-ro-probe-")
    try:
        for keep in (False, True):
            r = subprocess.run(on_read_only(probe, ["sh", "-c", '! touch "$0/x" 2>/dev/null', probe], keep),
                               capture_output=True, text=True, timeout=scaled(30), stdin=subprocess.DEVNULL)
            if r.returncode != 0:
                raise Skip("no read-only mount can be made here: %s" % (r.stderr.strip() or "exit %d" % r.returncode))
    finally:
        shutil.rmtree(probe, ignore_errors=True)
