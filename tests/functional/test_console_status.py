#!/usr/bin/env python3
"""Status, network and chain commands of the console in command-client mode,
each against a running node, checked line by line on standard output."""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest.node import Skip, Suite, check, check_eq, scaled  # noqa: E402

SYNC_HEADER = ("Remote Host                        Peer_ID   State   Prune_Seed          Height  DL kB/s, Queued "
               "Blocks / MB")


def console(suite, node, *words, refused=False):
    """The command's lines on standard output; with `refused`, a refusal's
    reason on standard error after exit code 1."""
    client_dir = os.path.join(suite.workdir, "console")
    args = [node.exe, "--data-dir", client_dir, "--p2p-bind-ip", "127.0.0.1", "--rpc-bind-port", str(node.rpc_port)]
    r = subprocess.run(args + list(words), env=node.env(), capture_output=True, text=True, timeout=scaled(60),
                       stdin=subprocess.DEVNULL)
    if r.returncode != 0 and "Console commands are not available in this build" in r.stderr:
        raise Skip("the node has no console commands yet")
    check_eq(r.returncode, 1 if refused else 0, "%s exit code (stderr %r)" % (" ".join(words), r.stderr[-300:]))
    if refused:
        return r.stderr.splitlines()
    # The program logs its banner to the console too: only the command's own lines count.
    log_line = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+\t")
    return [line for line in r.stdout.splitlines() if not log_line.match(line)]


def matches(pattern, line, what):
    check(re.fullmatch(pattern, line) is not None, "%s: %r does not match %r" % (what, line, pattern))


def status_commands(suite):
    node = suite.node().start()
    height = node.client().json("/get_info")["height"]

    lines = console(suite, node, "status")
    check_eq(len(lines), 1, "status prints one line: %r" % lines)
    matches(r"Height: %d/%d \(100\.0%%\) on (mainnet|testnet|stagenet), (not mining|mining at .*|syncing), "
            r"net hash [0-9.]+ [kMGTPEZY]?H/s, v[0-9]+.*, [0-9]+\(out\)\+[0-9]+\(in\) connections, "
            r"uptime [0-9]+d [0-9]+h [0-9]+m [0-9]+s" % (height, height), lines[0], "status")

    check_eq(console(suite, node, "print_status"), ["tarvikd is running"], "print_status")

    lines = console(suite, node, "sync_info")
    check_eq(lines[:2], ["Height: %d, target: %d (100%%)" % (height, height), "Downloading at 0 kB/s"],
             "sync_info head")
    # a pruning-seed line may come between
    at = lines.index("0 peers") if "0 peers" in lines else -1
    check(at in (2, 3), "sync_info peer count: %r" % lines)
    check_eq(lines[at + 1:at + 3], [SYNC_HEADER, "0 spans, 0 MB"], "sync_info header and spans")

    lines = console(suite, node, "diff")
    matches(r"BH: %d, TH: [0-9a-f]{64}, DIFF: [0-9]+, CUM_DIFF: [0-9]+, HR: [0-9]+ H/s" % height, lines[0], "diff")

    lines = console(suite, node, "print_pl_stats")
    check_eq(lines, ["White list size: 0/1000 (0%)", "Gray list size: 0/5000 (0%)"], "print_pl_stats")

    lines = console(suite, node, "print_cn")
    check(lines and lines[0].startswith("Remote Host    Type    SSL   Peer id             Support Flags"),
          "print_cn header: %r" % lines)

    lines = console(suite, node, "limit")
    check_eq(len(lines), 2, "limit prints two lines: %r" % lines)
    matches(r"limit-down is [0-9]+ kB/s", lines[0], "limit down")
    matches(r"limit-up is [0-9]+ kB/s", lines[1], "limit up")

    lines = console(suite, node, "print_net_stats")
    check_eq(len(lines), 2, "print_net_stats prints two lines: %r" % lines)
    check(lines[0].startswith("Received ") and lines[1].startswith("Sent "), "print_net_stats: %r" % lines)


def chain_commands(suite):
    node = suite.node("chain").start()
    height = node.client().json("/get_info")["height"]

    lines = console(suite, node, "print_block", "0")
    check("height: 0" in lines and "depth: %d" % (height - 1) in lines, "print_block 0 header lines: %r" % lines)
    check(any(line.startswith("miner tx hash: ") for line in lines), "print_block 0 miner line: %r" % lines)

    lines = console(suite, node, "print_bc", "0", "0")
    check(lines and lines[0].startswith("height: 0, timestamp: "), "print_bc 0 0: %r" % lines)
    # A start height past the signed range is refused, not read as a count back from the top.
    check_eq(console(suite, node, "print_bc", "9223372036854775808", "1", refused=True),
             ["Invalid syntax: Wrong starter block index parameter. For more details, use the help command."],
             "print_bc past the signed range")

    lines = console(suite, node, "print_coinbase_tx_sum", "0", "1")
    check(lines and lines[0].startswith("Sum of coinbase transactions between block heights [0, 1) is "),
          "print_coinbase_tx_sum: %r" % lines)

    lines = console(suite, node, "hard_fork_info")
    check_eq(len(lines), 2, "hard_fork_info prints two lines: %r" % lines)
    matches(r"current version [0-9]+, voting for version [0-9]+", lines[1], "hard_fork_info")

    check_eq(console(suite, node, "alt_chain_info"), ["0 alternate chains found:"], "alt_chain_info")
    check_eq(console(suite, node, "check_blockchain_pruning"), ["Blockchain is not pruned"], "pruning")

    lines = console(suite, node, "bc_dyn_stats", "5")
    check(lines and lines[0].startswith("Height: %d, diff " % height), "bc_dyn_stats first line: %r" % lines)
    check(any(line.startswith("Last %d: avg. diff " % min(5, height)) for line in lines), "bc_dyn_stats: %r" % lines)
    check(any(line.startswith("Block versions: ") for line in lines), "bc_dyn_stats versions: %r" % lines)


if __name__ == "__main__":
    Suite().run(status_commands, chain_commands)
