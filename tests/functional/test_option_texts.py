#!/usr/bin/env python3
"""What a refused option says, wherever it was written: a --zmq-pub address
the publisher would not bind, an unknown key and a bad value in the
configuration file, and a --log-level text the log set-up cannot read all get
their reason and one line pointing at --help before anything is made; every
--log-level form the set-up reads starts a node."""

import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest.node import Skip, Suite, check, check_eq, scaled  # noqa: E402
from zeldtest.startup import run_refused  # noqa: E402

HELP_HINT = "run tarvikd --help for the options"
LOG_RULE = " (give a level 0 to 4, or a list of category:LEVEL such as *:INFO,net:DEBUG)"
HOST_RULE = "only ipc:// and tcp://127.0.0.1 are allowed"


def parse_refusal(option, value, why):
    return "Failed to parse arguments: the argument ('%s') for option '--%s' is invalid: %s" % (value, option, why)


def refused_alone(node, args, first_line, what):
    """A start refused with `first_line` and the hint alone, nothing made."""
    code, console = run_refused(node, args)
    check_eq(code, 1, "exit code with " + what)
    check_eq(console.splitlines(), [first_line, HELP_HINT], "the console with " + what)
    check(not os.path.exists(node.data_dir), "no data directory made with " + what)


def zmq_pub_addresses(suite):
    node = suite.node("pub")
    port = node.zmq_pub_port
    missing = os.path.join(node.root, "missing")
    # The bind replaces what stands at an ipc path: a file there must survive the refusal.
    keep = os.path.join(node.root, "keep.me")
    with open(keep, "w") as f:
        f.write("kept")
    cases = [
        ("tcp://0.0.0.0:%d" % port, parse_refusal("zmq-pub", "tcp://0.0.0.0:%d" % port, HOST_RULE)),
        ("tcp://localhost:%d" % port, parse_refusal("zmq-pub", "tcp://localhost:%d" % port, HOST_RULE)),
        ("garbage", parse_refusal("zmq-pub", "garbage", HOST_RULE)),
        ("tcp://127.0.0.1", parse_refusal("zmq-pub", "tcp://127.0.0.1", "a tcp:// endpoint needs a port 0 to 65535, or *")),
        ("ipc://", parse_refusal("zmq-pub", "ipc://", "an ipc:// endpoint needs a path")),
        ("ipc://%s/pub.sock" % missing,
         "--zmq-pub ipc://%s/pub.sock is refused: the folder %s does not exist" % (missing, missing)),
        ("ipc://" + keep, "--zmq-pub ipc://%s is refused: %s exists and is not a socket" % (keep, keep)),
    ]
    for address, line in cases:
        refused_alone(node, ["--zmq-pub", address], line, "--zmq-pub " + address)
    with open(keep) as f:
        check_eq(f.read(), "kept", "the file at a refused ipc path")
    # The data directory is made before the publisher binds: a path in it is taken on a fresh one.
    if suite.opts.zmq != "ON":
        raise Skip("this build has no ZeroMQ interface")
    inside = "ipc://%s/pub.sock" % node.data_dir
    node.extra_args = ["--zmq-pub", inside]
    node.start()
    check(("ZMQ publisher listening on " + inside) in node.log_text(), "the publisher on " + inside)
    node.stop()


def configuration_file_lines(suite):
    node = suite.node("config")
    conf = os.path.join(node.root, "node.conf")
    bad_level = ("%s:2: Error parsing config file: the argument ('9') for option 'log-level' is invalid: "
                 "'9' is a number outside 0 to 4%s" % (conf, LOG_RULE))
    bad_pub = ("%s:1: Error parsing config file: the argument ('garbage') for option 'zmq-pub' is invalid: %s"
               % (conf, HOST_RULE))
    cases = [
        # the file, the command line beside it, the refusal
        ("# a node\nbogus-key=1\n", [], "%s:2: Unrecognized option 'bogus-key' in config file." % conf),
        ("\nlog-level=9\n", [], bad_level),
        ("zmq-pub=garbage\n", [], bad_pub),
        # The command line wins over the file, but a bad line is refused all the same.
        ("\nlog-level=9\n", ["--log-level", "1"], bad_level),
        ("zmq-pub=garbage\n", ["--zmq-pub", "tcp://127.0.0.1:%d" % node.zmq_pub_port], bad_pub),
    ]
    for text, args, line in cases:
        with open(conf, "w") as f:
            f.write(text)
        refused_alone(node, ["--config-file", conf] + args, line, "a file of %r beside %r" % (text, args))


def last_categories(log):
    lines = [line for line in log.splitlines() if "New log categories: " in line]
    return lines[-1].split("New log categories: ", 1)[1] if lines else None


def log_level_forms(suite):
    # What the set-up cannot read: the piece it stops at, and the rule.
    for value, why in [("9", "'9' is a number outside 0 to 4"), ("-1", "'-1' is a number outside 0 to 4"),
                       ("x", "'x' names no level"), ("2,-net", "'-net' names no level"),
                       ("net:LOUD", "'net:LOUD' has no known level"), (":INFO", "':INFO' names no category")]:
        node = suite.node("refused-%s" % value.replace(":", "_"))
        refused_alone(node, ["--log-level=" + value], parse_refusal("log-level", value, why + LOG_RULE),
                      "--log-level " + value)

    # What it reads: each form starts a node and ends up as the list the set-up made of it.
    node = suite.node("forms")
    node.start()
    node.stop()
    preset0 = last_categories(node.log_text())
    check(preset0 and preset0.startswith("*:WARNING,net:FATAL,"), "the default list: %r" % preset0)
    forms = [
        (",net:DEBUG", preset0 + ",net:DEBUG"),  # the default preset, then the entry
        ("2,", "*:DEBUG,"),
        ("+", preset0),  # the current list again
        ("-net", preset0.replace("net", "", 1)),  # the current list without the first "net"
        ("1,net.p2p:DEBUG", None),
        ("9,net:DEBUG", None),  # no preset, the entry alone: nothing of the start is logged
    ]
    for value, categories in forms:
        node.extra_args = ["--log-level", value]
        node.start()
        check_eq(node.client().json("/get_info")["status"], "OK", "RPC with --log-level " + value)
        proc = node.proc
        proc.send_signal(signal.SIGTERM)
        check_eq(proc.wait(scaled(30)), 0, "exit code with --log-level " + value)
        node.proc = None
        log = node.log_text()[node.log_offset:]
        if value.startswith("9,"):
            check(last_categories(log) == preset0 and "ZELD Native" not in log and "Node stopped." not in log,
                  "only the default list in the log with --log-level %s: %r" % (value, log[-300:]))
        elif categories is not None:
            check_eq(last_categories(log), categories, "the list of --log-level " + value)
        else:
            check("Node stopped." in log, "the log of a start with --log-level " + value)


if __name__ == "__main__":
    Suite().run(zmq_pub_addresses, configuration_file_lines, log_level_forms)
