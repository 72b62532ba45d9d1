"""The node's program as a command client of a running node, and what it prints."""

import re
import subprocess

from .node import scaled

LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+\t.*\n", re.M)


def client_command(node, client_dir, words, env=None, timeout=60):
    """Runs one console command against `node` from a data directory of its own."""
    args = [node.exe, "--data-dir", client_dir, "--p2p-bind-ip", "127.0.0.1", "--rpc-bind-port", str(node.rpc_port)]
    return subprocess.run(args + list(words), env=node.env() if env is None else env, capture_output=True, text=True,
                          timeout=scaled(timeout), stdin=subprocess.DEVNULL)


def console_text(out):
    """Standard output without the log lines the program writes to its console."""
    return LOG_LINE.sub("", out)
