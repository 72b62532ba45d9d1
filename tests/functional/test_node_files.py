#!/usr/bin/env python3
"""The log's record and the files the node reads at its start are its own.
An operator's file at the record's name is left byte for byte and said once;
a file an option names at the record's name refuses the start in one line. A
FIFO at the record's name, at --ban-list, at --extra-messages-file or at the
miner's configuration beside it refuses the start in one line, at once
(each held the start deaf to its stop signal). A notification program or a
publisher's ipc:// socket given as --log-file is refused as the ban list is
(a notify program became the log). SIGKILLs at random moments of a log that
rolls several times a second on a volume without extended attributes: after
each, the next start keeps to --max-log-files and no temporary file of the
record is left (the rolled files piled up, 13 at a bound of 3)."""

import os
import random
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from test_log_file import NO_XATTR, console_since, console_size, rolled_names, stop  # noqa: E402
from zeldtest.node import LOG_NAME, Suite, check, check_eq, scaled, wait_until  # noqa: E402
from zeldtest.preload import build_library, preload_env  # noqa: E402
from zeldtest.startup import run_refused  # noqa: E402

HELP_HINT = "run tarvikd --help for the options"


def refused(node, args, line, what, within=10):
    """A start refused at once with `line` and the hint on standard error, exit 1, nothing made."""
    t0 = time.monotonic()
    code, out, err = run_refused(node, args, apart=True)
    took = time.monotonic() - t0
    check_eq((code, err.splitlines(), out), (1, [line, HELP_HINT], ""), what)
    check(took < scaled(within), "%s: refused in %.1f s" % (what, took))


def record_at_its_name(suite):
    """A file at the log's record's name that the log did not make: an operator's notes are left byte for byte
    while the log rolls on a volume without extended attributes, and said once; a file an option names there (the
    ban list, the configuration file, a TLS key beside another log) refuses the start in one line, the file as it
    was. The record was written over each of them (the key lost, the configuration refusing every later start)."""
    library = build_library(os.path.join(suite.workdir, "no-xattr"), "no_xattr", NO_XATTR, "attribute-less volume")
    node = suite.node("record")
    folder = os.path.join(node.root, "logs")
    os.makedirs(folder)
    log = os.path.join(folder, "node.log")
    record = log + ".rolled"
    notes = b"an operator's notes\n"
    with open(record, "wb") as f:
        f.write(notes)
    node.extra_args = ["--log-file", log, "--max-log-file-size", "3000", "--log-level", "1"]
    node.extra_env = preload_env(library)
    offset = console_size(node)
    node.start()
    client = node.client()
    wait_until("3 rolls of the log", lambda: client.json("/get_info") is not None and
               len(rolled_names(folder, "node.log")) >= 3, 120, 0)
    stop(node)
    node.extra_env = {}
    node.extra_args = []
    with open(record, "rb") as f:
        check_eq(f.read(), notes, "the operator's file at the record's name")
    check_eq(console_since(node, offset).count("The log leaves %s where it is: " % record), 1, "said once")
    check_eq([n for n in os.listdir(folder) if n.endswith(".tmp")], [], "temporary files")

    rows = [("ban-list", "node.log", b"10.0.0.1\n"), ("config-file", "node.log", b"log-level=0\n"),
            ("rpc-ssl-private-key", "srv.log", b"-----BEGIN PRIVATE KEY-----\nthe key\n")]
    for option, name, text in rows:
        kept = os.path.join(folder, name + ".rolled")
        with open(kept, "wb") as f:
            f.write(text)
        line = ("The record of the log's rolled files %s is %s, the --%s file: the log never writes there; give the "
                "log a file in another folder, or that file another name" % (kept, os.path.realpath(kept), option))
        refused(node, ["--%s" % option, kept, "--log-file", os.path.join(folder, name)], line, "--" + option)
        with open(kept, "rb") as f:
            check_eq(f.read(), text, "the --%s file" % option)


def fifos_where_the_start_reads(suite):
    """A FIFO at the record's name (of a --log-file, and of the default log), at --ban-list, at
    --extra-messages-file and at the miner_conf.json beside one: one line names it, exit 1, at once."""
    node = suite.node("fifos")
    folder = os.path.join(node.root, "logs")
    os.makedirs(folder)
    os.makedirs(node.data_dir)
    fifo = os.path.join(node.root, "fifo")
    os.mkfifo(fifo)
    for place in (os.path.join(folder, "node.log.rolled"), node.log_path + ".rolled"):
        os.mkfifo(place)
    messages = os.path.join(node.root, "miner", "messages")
    os.makedirs(os.path.dirname(messages))
    with open(messages, "w") as f:
        f.write("bWVzc2FnZQ==\n")
    miner_conf = os.path.join(os.path.dirname(messages), "miner_conf.json")
    os.mkfifo(miner_conf)
    rows = [
        (["--log-file", os.path.join(folder, "node.log")],
         "The record of the log's rolled files %s/node.log.rolled is not a regular file: move it elsewhere" % folder),
        ([], "The record of the log's rolled files %s.rolled is not a regular file: move it elsewhere" % node.log_path),
        (["--ban-list", fifo], "--ban-list %s: is a FIFO, not a file" % fifo),
        (["--extra-messages-file", fifo], "--extra-messages-file %s: is a FIFO, not a file" % fifo),
        (["--extra-messages-file", messages], "--extra-messages-file %s: %s, the miner's configuration, is a FIFO, "
         "not a file" % (messages, miner_conf)),
    ]
    for i, (args, line) in enumerate(rows):
        before = sorted(os.listdir(node.data_dir))
        refused(node, args, line, " ".join(args) or "the default log")
        check_eq(sorted(os.listdir(node.data_dir)), before, "the data directory with %r" % args)
        if i == 1:
            # The default log's record would refuse every row after it.
            os.unlink(node.log_path + ".rolled")


def programs_and_sockets_as_the_log(suite):
    """A --log-file on the program of --block-notify, --reorg-notify or --block-rate-notify (named first in the
    command text, with its placeholders after it), or on a --zmq-pub ipc:// socket's path: one line names it,
    exit 1, the program byte for byte. The program became the log."""
    node = suite.node("programs")
    program = os.path.join(node.root, "on-event.sh")
    script = b"#!/bin/sh\necho \"$@\" >> /dev/null\n"
    with open(program, "wb") as f:
        f.write(script)
    os.chmod(program, 0o755)
    rows = [("block-notify", program + " %s", program, "program"),
            ("reorg-notify", program + " %s %h %n %d", program, "program"),
            ("block-rate-notify", program + "\t%t %b %e", program, "program"),
            ("zmq-pub", "ipc://" + os.path.join(node.root, "pub.sock"), os.path.join(node.root, "pub.sock"), "socket")]
    for option, value, path, kind in rows:
        line = "--log-file %s: that is %s, the --%s %s; give the path of a file of its own" % (path, path, option, kind)
        refused(node, ["--" + option, value, "--log-file", path], line, "--" + option)
        with open(program, "rb") as f:
            check_eq(f.read(), script, "the program with --" + option)
        check(not os.path.exists(node.data_dir), "nothing made with --" + option)


def kills_while_rolling(suite):
    """The default log rolling several times a second on a volume without extended attributes, --max-log-files
    3: a SIGKILL at a random moment, ten times, each followed by a start. After each start, never more than two of
    the log's rolled files and no temporary file of the record; a last clean start and stop the same."""
    library = build_library(os.path.join(suite.workdir, "no-xattr-kills"), "no_xattr", NO_XATTR,
                            "attribute-less volume")
    node = suite.node("kills", extra_args=["--max-log-file-size", "2000", "--max-log-files", "3", "--log-level", "1"])
    node.extra_env = preload_env(library)
    rng = random.Random(215)

    def own():
        return rolled_names(node.data_dir, LOG_NAME)

    def temps():
        return [n for n in os.listdir(node.data_dir) if n.startswith("." + LOG_NAME + ".rolled.")]

    for kill in range(10):
        node.start()
        client = node.client()
        # The start's clean-up has run once it serves.
        check(len(own()) <= 2, "kill %d: the start left %r" % (kill, own()))
        check_eq(temps(), [], "kill %d: temporary files after the start" % kill)
        deadline = time.monotonic() + rng.uniform(0.2, 1.5)
        while time.monotonic() < deadline:
            client.json("/get_info")
        node.proc.send_signal(signal.SIGKILL)
        node.proc.wait(scaled(30))
        node.proc = None
    node.start()
    check(len(own()) <= 2, "the last start left %r" % own())
    stop(node)
    check(len(own()) <= 2, "the last stop left %r" % own())
    check_eq(temps(), [], "temporary files at the end")


if __name__ == "__main__":
    Suite().run(record_at_its_name, fifos_where_the_start_reads, programs_and_sockets_as_the_log, kills_while_rolling)
