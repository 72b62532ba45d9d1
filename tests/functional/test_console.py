#!/usr/bin/env python3
"""One console command in command-client mode against a running node."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest.node import Skip, Suite, check, check_eq  # noqa: E402


def print_height(suite):
    node = suite.node().start()
    client_dir = os.path.join(suite.workdir, "console")
    args = [node.exe, "--data-dir", client_dir, "--p2p-bind-ip", "127.0.0.1", "--rpc-bind-port", str(node.rpc_port),
            "print_height"]
    r = subprocess.run(args, env=node.env(), capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
    if r.returncode != 0 and "Console commands are not available in this build" in r.stderr:
        raise Skip("the node has no console commands yet")
    check_eq(r.returncode, 0, "print_height exit code (stderr %r)" % r.stderr[-300:])
    lines = [line.strip() for line in r.stdout.splitlines() if line.strip()]
    check("1" in lines, "print_height prints the height 1 alone on a line: %r" % r.stdout[-300:])
    check_eq(node.client().json("/get_info")["status"], "OK", "the node after the console command")


if __name__ == "__main__":
    Suite().run(print_height)
