#!/usr/bin/env python3
"""A data directory the node cannot make or write: each start is refused with
its true cause, the path and the system's text, and exits 1; "in use by
another node" is kept for a lock that another node holds."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import faults  # noqa: E402
from zeldtest.node import Skip, Suite, check, check_eq, scaled  # noqa: E402


def run(args, node):
    r = subprocess.run(args, env=node.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=scaled(60))
    return r.returncode, r.stdout.decode("utf-8", errors="replace")


def check_refusal(what, code, console, line):
    check_eq(code, 1, "exit code with %s (console %r)" % (what, console[-400:]))
    check(line in console.splitlines(), "%r on the console with %s: %r" % (line, what, console[-400:]))
    check("in use by another node" not in console, "no other node is blamed with %s: %r" % (what, console[-400:]))


def uncreatable(suite):
    # a parent the node's user may not write: root's, or this user's made read-only
    os.chmod(suite.workdir, 0o755)
    node = suite.node("uncreatable")
    parent = os.path.join(node.root, "parent")
    os.makedirs(parent)
    os.chmod(node.root, 0o755)
    os.chmod(parent, 0o755 if os.geteuid() == 0 else 0o555)
    node.data_dir = os.path.join(parent, "data")
    probe = subprocess.run(faults.as_unprivileged([node.exe, "--version"]), capture_output=True, text=True,
                           timeout=scaled(60), stdin=subprocess.DEVNULL)
    if probe.returncode != 0:
        raise Skip("the node cannot be run without root here: %s" % probe.stderr.strip()[-200:])
    code, console = run(faults.as_unprivileged(node.args()), node)
    check_refusal("an uncreatable data directory", code, console,
                  "cannot create %s: Permission denied" % node.data_dir)
    check(not os.path.exists(node.data_dir), "nothing made")


def read_only(suite):
    faults.need_read_only_mounts()
    # an empty read-only volume, and one holding the lock file of an earlier run
    for keep_content in (False, True):
        node = suite.node("read-only-%d" % keep_content)
        os.makedirs(node.data_dir)
        if keep_content:
            open(os.path.join(node.data_dir, "zeld-htp-regtest.lock"), "w").close()
        what = "a read-only data directory" + (" holding a lock file" if keep_content else "")
        code, console = run(faults.on_read_only(node.data_dir, node.args(), keep_content), node)
        check_refusal(what, code, console, "cannot write %s: Read-only file system" % node.data_dir)


if __name__ == "__main__":
    Suite().run(uncreatable, read_only)
