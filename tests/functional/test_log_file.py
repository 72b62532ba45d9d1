#!/usr/bin/env python3
"""Something other than a file where the log goes: a FIFO, a socket, a folder
or a link to a FIFO, at the default place or given with --log-file. The start
is refused at once with one line on standard error, the hint, and exit code
1, before the store is opened; /dev/null is taken, for a node run without a log file."""

import os
import signal
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest.node import Suite, check, check_eq, scaled  # noqa: E402

HELP_HINT = "run tarvikd --help for the options"


def make_fifo(path):
    os.mkfifo(path)


def make_socket(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.close()


def make_folder(path):
    os.mkdir(path)


def make_link_to_fifo(path):
    os.mkfifo(path + ".fifo")
    os.symlink(path + ".fifo", path)


def refused_start(node, what):
    """Runs the node to its end; its exit code and standard error."""
    proc = subprocess.Popen(node.args(), env=node.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        out, err = proc.communicate(timeout=scaled(30))
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise AssertionError("%s: the start did not end" % what)
    return proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def not_a_file(suite):
    kinds = [("a FIFO", make_fifo), ("a socket", make_socket), ("a folder", make_folder),
             ("a link to a FIFO", make_link_to_fifo)]
    for i, (kind, make) in enumerate(kinds):
        for given in (False, True):
            node = suite.node("log%d%s" % (i, "-given" if given else ""))
            os.makedirs(node.data_dir)
            if given:
                path = os.path.join(node.root, "elsewhere.log")
                node.extra_args = ["--log-file", path]
            else:
                path = node.log_path
            make(path)
            what = "%s as the log file%s" % (kind, " given with --log-file" if given else "")
            before = sorted(os.listdir(node.data_dir))
            code, out, err = refused_start(node, what)
            check_eq(code, 1, "%s: exit code" % what)
            check_eq(err.splitlines(), ["The log file %s is not a regular file" % path, HELP_HINT],
                     "%s: standard error" % what)
            check_eq(out, "", "%s: standard output" % what)
            check_eq(sorted(os.listdir(node.data_dir)), before, "%s: the data directory's files (no store, no lock)"
                     % what)


def null_device(suite):
    node = suite.node("null", extra_args=["--log-file", os.devnull])
    node.start()
    node.proc.send_signal(signal.SIGTERM)
    code = node.proc.wait(scaled(30))
    node.proc = None
    check_eq(code, 0, "exit code after SIGTERM with the log in /dev/null")
    with open(node.stdout_path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    check(lines and lines[-1].endswith("Node stopped."), "the last console line: %r" % lines[-1:])
    check(not os.path.exists(node.log_path), "no log file at the default place")


def stop(node):
    """SIGTERM, exit 0: the log that says so may be another file than the one the start found."""
    node.proc.send_signal(signal.SIGTERM)
    code = node.proc.wait(scaled(30))
    node.proc = None
    check_eq(code, 0, "exit code after SIGTERM")


def rolls_over_its_own_log_only(suite):
    # A log an earlier build made at the default name bears no mark: it is the node's own all the same, and rolls.
    node = suite.node("own", extra_args=["--max-log-file-size", "4096"])
    os.makedirs(node.data_dir)
    earlier = "an earlier build's line\n" * 300
    with open(node.log_path, "w") as f:
        f.write(earlier)
    node.start()
    stop(node)
    rolled = [n for n in os.listdir(node.data_dir) if n.startswith(os.path.basename(node.log_path) + "-")]
    check(rolled, "the earlier log rolled over: %r" % sorted(os.listdir(node.data_dir)))
    with open(os.path.join(node.data_dir, sorted(rolled)[0]), encoding="utf-8", errors="replace") as f:
        check(f.read().startswith(earlier), "the earlier lines are in the first rolled file")

    # One the operator named that was there before is appended to, never moved.
    theirs = os.path.join(suite.workdir, "theirs.log")
    with open(theirs, "w") as f:
        f.write(earlier)
    node = suite.node("named", extra_args=["--max-log-file-size", "4096", "--log-file", theirs])
    node.start()
    stop(node)
    check_eq(sorted(n for n in os.listdir(suite.workdir) if n.startswith("theirs.log")), ["theirs.log"],
             "the named file stays at its name")
    with open(theirs, encoding="utf-8", errors="replace") as f:
        text = f.read()
    check(text.startswith(earlier) and "Node stopped." in text, "the named file kept its lines and took the log's")


if __name__ == "__main__":
    Suite().run(not_a_file, null_device, rolls_over_its_own_log_only)
