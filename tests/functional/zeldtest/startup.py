"""Starts that are meant to end: the exit code and what the console showed."""

import os
import subprocess


def run_to_exit(node, extra_args=(), timeout=60):
    """Runs `node`'s command line plus `extra_args` to its end; returns the
    exit code and its console output (stdout and stderr in order)."""
    p = subprocess.run(node.args() + list(extra_args), env=node.env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", errors="replace")


def snapshot(folder):
    """Name, size and modification time of every file under `folder`."""
    out = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            st = os.stat(path)
            out[os.path.relpath(path, folder)] = (st.st_size, st.st_mtime_ns)
    return out
