#!/usr/bin/env python3
"""Starts the node refuses, each with its reason on the console at the
default log level: a mistyped option or a bad option value (the reason and one
line pointing at --help, not the option list), a bad line in the
configuration file, also at the end of a long one, a rule of the start
policy, and a data directory that another node owns."""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest.node import POLICY_LINE, Suite, check, check_eq, scaled  # noqa: E402
from zeldtest.startup import run_refused, run_to_exit  # noqa: E402

BAD_VALUES = [
    ("--p2p-bind-port", "70000"),
    ("--p2p-bind-port", "abc"),
    ("--p2p-bind-port-ipv6", "65536"),
    ("--rpc-bind-port", "70000"),
    ("--rpc-bind-port", "-1"),
    ("--rpc-restricted-bind-port", "65536"),
    ("--rpc-restricted-bind-port", "abc"),
    ("--zmq-rpc-bind-port", "-1"),
    ("--zmq-rpc-bind-port", "70000"),
    ("--zmq-pub", "tcp://127.0.0.1:65536"),
    ("--tx-proxy", "tor,127.0.0.1:notaport"),
    ("--tx-proxy", "tor,127.0.0.1:70000"),
    ("--anonymous-inbound", "x.onion,127.0.0.1:abc"),
    ("--add-peer", "127.0.0.1:70000"),
    ("--add-priority-node", "127.0.0.1:-1"),
    ("--add-exclusive-node", "127.0.0.1:abc"),
    ("--seed-node", "127.0.0.1:65536"),
    ("--bootstrap-daemon-address", "127.0.0.1:70000"),
    ("--db-sync-mode", "nonsense"),
    ("--max-concurrency", "-1"),
    ("--rpc-max-connections", "-5"),
]
HELP_HINT = "run tarvikd --help for the options"


def bad_option_values(suite):
    for i, (option, value) in enumerate(BAD_VALUES):
        node = suite.node("bad%d" % i)
        code, console = run_refused(node, ["%s=%s" % (option, value)])
        what = "%s %s" % (option, value)
        check_eq(code, 1, "exit code with " + what)
        check("'%s'" % option in console and "'%s'" % value in console,
              "the option and the value on the console with %s: %r" % (what, console[:300]))
        check(not os.path.exists(node.data_dir), "no data directory made with " + what)
        # The reason, at most a line of detail before it, and the hint: no option list after it.
        lines = console.splitlines()
        check(len(lines) <= 3 and lines[-1] == HELP_HINT, "the console with %s ends with the hint: %r" % (what, console))


def mistyped_option(suite):
    node = suite.node("mistyped")
    code, console = run_refused(node, ["--bogus-option"])
    check_eq(code, 1, "exit code with an unknown option")
    check_eq(console.splitlines(), ["Failed to parse arguments: unrecognised option '--bogus-option'", HELP_HINT],
             "the console with an unknown option")
    check(not os.path.exists(node.data_dir), "no data directory made with an unknown option")
    # The hint's help names every option a run may need, the console switch among them.
    code, console = run_to_exit(node, ["--help"])
    check_eq(code, 0, "exit code of --help")
    check("--non-interactive" in console, "--help lists --non-interactive")


def bad_line_after_many(suite):
    """The bad line of a long file is found at once: each line is read once,
    where reading the file's prefixes again took minutes at this length."""
    node = suite.node("longconfig")
    conf = os.path.join(node.root, "node.conf")
    comments = 40000
    with open(conf, "w") as f:
        f.write("# a comment line\n" * comments + "log-level=0\nbogus-key=1\n")
    t0 = time.monotonic()
    code, console = run_refused(node, ["--config-file", conf])
    took = time.monotonic() - t0
    check_eq(code, 1, "exit code with a bad line at the end of a long file")
    check("%s:%d: Unrecognized option 'bogus-key'" % (conf, comments + 2) in console,
          "the file and the line on the console: %r" % console[-300:])
    check(took < scaled(10), "the refusal took %.1f s" % took)


def bad_config_line(suite):
    node = suite.node("config")
    conf = os.path.join(node.root, "node.conf")
    with open(conf, "w") as f:
        f.write("# a node\nlog-level=0\ndb-sync-mode=nonsense\n")
    code, console = run_refused(node, ["--config-file", conf])
    check_eq(code, 1, "exit code with a bad configuration line")
    check("%s:3: " % conf in console, "the file and the line on the console: %r" % console)
    check("db-sync-mode" in console and "nonsense" in console, "the option and the value on the console")
    check_eq(console.splitlines()[-1:], [HELP_HINT], "the hint after the bad line")
    check(not os.path.exists(node.data_dir), "no data directory made")


def policy_rule(suite):
    node = suite.node("policy")
    node.extra_args = ["--zmq-rpc-bind-ip", "0.0.0.0"]
    code, console = run_refused(node)
    check_eq(code, 1, "exit code of a policy refusal")
    lines = console.splitlines()
    check(POLICY_LINE in lines, "the policy's line: %r" % console)
    check_eq(lines[lines.index(POLICY_LINE) + 1], "--zmq-rpc-bind-ip is 0.0.0.0, not 127.0.0.1.",
             "the rule that failed")


def top(node):
    info = node.client().json("/get_info")
    return info["height"], info["top_block_hash"]


def second_node_on_the_same_data_dir(suite):
    first = suite.node("first").start()
    before = top(first)
    store = os.path.join(first.data_dir, "lmdb", "data.mdb")
    store_stat = os.stat(store)
    names = sorted(os.listdir(first.data_dir))
    banners = first.log_text().count("ZELD Native")

    second = suite.node("second")
    second.data_dir = first.data_dir
    code, console = run_refused(second)
    check_eq(code, 1, "exit code of a second node on the same data directory")
    naming = [line for line in console.splitlines() if first.data_dir in line]
    check_eq(len(naming), 1, "lines naming the data directory in %r" % console)
    check("in use" in naming[0], "the line says the directory is in use: %r" % naming[0])

    check_eq(top(first), before, "the first node's chain")
    after = os.stat(store)
    check_eq((after.st_size, after.st_mtime_ns), (store_stat.st_size, store_stat.st_mtime_ns),
             "the store after the refused start")
    check_eq(sorted(os.listdir(first.data_dir)), names, "files of the data directory")
    check_eq(first.log_text().count("ZELD Native"), banners, "start-up lines in the first node's log")

    first.stop(signal.SIGTERM)
    second.start()
    check_eq(top(second), before, "the chain seen by the second node")
    second.stop(signal.SIGTERM)


if __name__ == "__main__":
    Suite().run(bad_option_values, mistyped_option, bad_line_after_many, bad_config_line, policy_rule,
                second_node_on_the_same_data_dir)
