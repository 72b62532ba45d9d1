#!/usr/bin/env python3
"""What a new operator meets in the first hour: a stop signal at any step of a
first start ends it cleanly; option values the node cannot use are refused
before anything starts; a failed command-client call writes one line on
standard error; a user without a home folder runs a node on its own data
directory; a refused round is logged at the default level."""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import mining  # noqa: E402
from zeldtest.node import KEY_GENERATION_BEGUN, RpcError, Suite, check, check_eq, free_port, scaled  # noqa: E402
from zeldtest.startup import run_refused, run_to_exit  # noqa: E402

HELP_HINT = "run tarvikd --help for the options"

# A line each step of a first start logs before its work, the signal sent once it is read.
START_STEPS = [
    ("ZELD Native", signal.SIGTERM),  # the log is open, nothing else is
    ("Initializing core...", signal.SIGINT),
    (KEY_GENERATION_BEGUN, signal.SIGTERM),
    ("ZMQ RPC server listening", signal.SIGINT),
]
# The last line of a start: the node serves and waits.
UP_LINE = "Use \"help <command>\" to see a command's documentation."


def logged_at(line):
    """When a console line was logged, from its time stamp; 0 for a line without one."""
    try:
        return time.mktime(time.strptime(line[:19], "%Y-%m-%d %H:%M:%S")) + int(line[20:23]) / 1000.0
    except (ValueError, IndexError):
        return 0


def read_until(proc, marker, lines, after=0):
    """Reads the console until a line holding `marker`, logged at `after` or later."""
    for raw in proc.stdout:
        line = raw.decode("utf-8", errors="replace").rstrip("\n")
        lines.append(line)
        if marker in line and logged_at(line) >= after:
            return True
    return False


def signal_during_first_start(suite):
    for i, (marker, sig) in enumerate(START_STEPS):
        node = suite.node("signal%d" % i, own_tls_pair=marker == KEY_GENERATION_BEGUN)
        what = "%s after %r" % (signal.Signals(sig).name, marker)
        proc = subprocess.Popen(node.launch_args(), env=node.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, close_fds=True)
        lines = []
        try:
            check(read_until(proc, marker, lines), "the start logs %r: %r" % (marker, lines[-5:]))
            # Whole milliseconds, as the node's time stamps.
            sent = int(time.time() * 1000) / 1000.0
            proc.send_signal(sig)
            # A node that comes up instead of stopping fails here, at once.
            check(not read_until(proc, UP_LINE, lines, sent), "the node came up after %s: %r" % (what, lines[-5:]))
            code = proc.wait(scaled(60))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        check_eq(code, 0, "exit code with " + what)
        shown = [line for line in lines if line.strip()]
        check(shown and shown[-1].endswith("Node stopped."), "the last line with %s: %r" % (what, shown[-3:]))
        check(not os.path.exists(os.path.join(node.data_dir, "lmdb", "in_use")),
              "the store is left clean with " + what)
        # The next start is an ordinary one.
        node.start()
        node.stop()


LOG_RULE = "(give a level 0 to 4, or a list of category:LEVEL such as *:INFO,net:DEBUG)"
BAD_VALUES = [
    # option, value, a part of the reason
    ("--log-level", "x", "'--log-level' is invalid: 'x' names no level " + LOG_RULE),
    ("--log-level", "9", "'--log-level' is invalid: '9' is a number outside 0 to 4 " + LOG_RULE),
    ("--log-level", "", "'--log-level' is invalid: it is empty " + LOG_RULE),
    ("--log-level", "*:INFO,net", "'--log-level' is invalid: 'net' names no level " + LOG_RULE),
    ("--rpc-ssl", "maybe", "Invalid argument for rpc-ssl: \"maybe\""),
    ("--rpc-ssl-allowed-fingerprints", "abc", "Invalid fingerprint given for --rpc-ssl-allowed-fingerprints"),
    ("--rpc-ssl-allowed-fingerprints", "00" * 20, "SHA-256 fingerprint should be 32 bytes long."),
]


def bad_values_refused_before_the_start(suite):
    for i, (option, value, reason) in enumerate(BAD_VALUES):
        node = suite.node("bad%d" % i)
        what = "%s %r" % (option, value)
        code, console = run_refused(node, [option, value])
        check_eq(code, 1, "exit code with " + what)
        lines = console.splitlines()
        check(len(lines) == 2 and reason in lines[0] and lines[1] == HELP_HINT,
              "the reason and the hint alone with %s: %r" % (what, console[:400]))
        check(not os.path.exists(node.data_dir), "nothing made with " + what)
    # The forms the log takes are taken.
    node = suite.node("good_levels")
    for value in ("4", "1,net:DEBUG", "*:INFO,net:DEBUG"):
        code, console = run_to_exit(node, ["--log-level", value, "--version"])
        check_eq((code, console.count("\n")), (0, 1), "--log-level %s taken: %r" % (value, console))
    code, console = run_to_exit(node, ["--help"])
    described = [line.split() for line in console.splitlines() if line.strip().startswith("--log-level")]
    check(len(described) == 1 and len(described[0]) > 2 and "*:INFO,net:DEBUG" in console,
          "--help describes --log-level: %r" % described)


def failing_client_calls(suite):
    node = suite.node("client").start()
    unused = free_port()
    calls = [
        # extra options, command words, a part of the one line
        ([], ["print_block", "99"], "the node answered: "),
        ([], ["print_block", "zz" * 32], "Invalid syntax"),
        ([], ["print_tx", "00" * 31], "Invalid syntax"),
        (["--rpc-ssl-allowed-fingerprints", "00" * 32], ["print_height"],
         "matches none of --rpc-ssl-allowed-fingerprints"),
        (["--rpc-bind-port", str(unused)], ["print_height"], "Couldn't connect to daemon"),
    ]
    for extra, words, reason in calls:
        what = " ".join(extra + words)
        args = node.args()
        if extra[:1] == ["--rpc-bind-port"]:
            args[args.index("--rpc-bind-port") + 1] = extra[1]
            extra = []
        p = subprocess.run(args + extra + words, env=node.env(), stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=scaled(60))
        err = p.stderr.decode("utf-8", errors="replace")
        check_eq(p.returncode, 1, "exit code of " + what)
        check(err.count("\n") == 1 and reason in err, "one line on standard error for %s: %r" % (what, err))
    # The same call at a higher level says more, for whom wants it.
    p = subprocess.run(node.args() + ["--log-level", "1", "print_block", "99"], env=node.env(),
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=scaled(60))
    check_eq(p.returncode, 1, "exit code at --log-level 1")
    node.stop()


def no_home_folder(suite):
    node = suite.node("homeless")
    gone = os.path.join(node.root, "no-such-home")
    node.home = gone
    node.start()
    node.stop()
    with open(node.stdout_path, encoding="utf-8", errors="replace") as f:
        console = f.read()
    with open(node.stderr_path, encoding="utf-8", errors="replace") as f:
        console += f.read()
    for text in ("SHGetSpecialFolderPathW", "application data folder", "\tERROR\t"):
        check(text not in console, "no %r line without a home folder: %r" % (text, console[:400]))
    check(not os.path.exists(gone), "no home folder made")
    # With a home folder, no default folder is made beside the given data directory.
    node = suite.node("home")
    node.start()
    node.stop()
    check(not os.path.exists(os.path.join(node.home, ".local")), "nothing made in the home folder")


def refused_round_logged(suite):
    node = suite.node("rounds").start()
    c = node.client()
    address = mining.wallet_address(suite.need_wallet())
    before = len(node.log_text())
    mined = mining.mine_round(c, address, 3)
    try:
        c.rpc("submit_zeld_mining_round", mining.submission(mined["job"], 3, mined["proofs"]))
        raise AssertionError("the same round was taken twice")
    except RpcError as e:
        check_eq(e.code, -7, "the same round again")
    lines = node.log_text()[before:].splitlines()
    accepted = [line for line in lines if "HTP round accepted" in line]
    check(len(accepted) == 1 and ", 0 transactions, " in accepted[0], "the accepted round's line: %r" % accepted)
    refused = [line for line in lines if "HTP round refused" in line]
    check(len(refused) == 1 and "\tWARNING\t" in refused[0] and "lane timing" in refused[0],
          "the refused round's line with its reason: %r" % refused)
    node.stop()


if __name__ == "__main__":
    Suite().run(signal_during_first_start, bad_values_refused_before_the_start, failing_client_calls,
                no_home_folder, refused_round_logged)
