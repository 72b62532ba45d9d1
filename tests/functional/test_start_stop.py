#!/usr/bin/env python3
"""Start policy, a clean start, both stop signals, a second start on the same data, what a start
tells the operator and the last line of a stop, each server's run line, stops as soon as the node
answers, and a stop while the built-in miner builds its dataset."""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import mining  # noqa: E402
from zeldtest.node import POLICY_LINE, Suite, check, check_eq, scaled, wait_until  # noqa: E402
from zeldtest.startup import run_refused_args  # noqa: E402


def refused_starts(suite):
    exe = suite.need_node()
    base = os.path.join(suite.workdir, "refused")
    cases = [
        ("p2p on every address", ["--data-dir", os.path.join(base, "any"), "--p2p-bind-ip", "0.0.0.0"]),
        ("no data directory", ["--p2p-bind-ip", "127.0.0.1"]),
        ("p2p on localhost by name", ["--data-dir", os.path.join(base, "name"), "--p2p-bind-ip", "localhost"]),
        ("fixed difficulty", ["--data-dir", os.path.join(base, "fixed"), "--p2p-bind-ip", "127.0.0.1",
                              "--fixed-difficulty", "1"]),
    ]
    for name, args in cases:
        home = os.path.join(base, "home-" + name.replace(" ", "-"))
        os.makedirs(home)
        env = dict(os.environ, HOME=home)
        env.pop("XDG_DATA_HOME", None)
        made = args[args.index("--data-dir") + 1] if "--data-dir" in args else None
        code, console = run_refused_args([exe] + args + ["--non-interactive"], env, timeout=30, made=made)
        check_eq(code, 1, name + ": exit code")
        check(POLICY_LINE in console.splitlines(), name + ": policy line, got %r" % console[-300:])
        if "--data-dir" in args:
            d = args[args.index("--data-dir") + 1]
            check(not os.path.exists(d), name + ": data directory created")
        check_eq(os.listdir(home), [], name + ": files under HOME")


def find_store_files(data_dir):
    found = set()
    for _, _, files in os.walk(data_dir):
        found.update(f for f in files if f in ("data.mdb", "lock.mdb"))
    return found


def start_and_signals(suite):
    node = suite.node()
    node.start()
    check_eq(find_store_files(node.data_dir), {"data.mdb", "lock.mdb"}, "store files")
    info = node.client().json("/get_info")
    check_eq(info["height"], 1, "height of a fresh chain")
    check_eq(info["top_block_hash"], suite.genesis(), "top block of a fresh chain")
    node.stop(signal.SIGTERM)

    node.start()
    again = node.client().json("/get_info")
    check_eq((again["height"], again["top_block_hash"]), (info["height"], info["top_block_hash"]),
             "height and top block after a restart")
    node.stop(signal.SIGINT)


def start_lines(suite):
    """At the default level a start says once each where the ZMQ RPC server
    and the publisher listen, the chain's height and top block, and the log
    file's path; "Node stopped." is the last line of a clean stop, in the log
    file and on the terminal."""
    node = suite.node("lines", zmq_pub=True)
    node.start()
    info = node.client().json("/get_info")
    node.stop(signal.SIGTERM)
    log = node.log_text()[node.log_offset:]
    with open(node.stdout_path, encoding="utf-8", errors="replace") as f:
        terminal = f.read()
    wanted = [
        "ZMQ RPC server listening on tcp://127.0.0.1:%d" % node.zmq_port,
        "ZMQ publisher listening on tcp://127.0.0.1:%d" % node.zmq_pub_port,
        "Chain height %d, top block <%s>" % (info["height"], info["top_block_hash"]),
        "Log file %s" % node.log_path,
    ]
    for text, where in ((log, "the log"), (terminal, "the terminal")):
        lines = [line for line in text.splitlines() if line.strip()]
        for line in wanted:
            check_eq(sum(1 for got in lines if got.endswith(line)), 1, "%r in %s" % (line, where))
        check(lines and lines[-1].endswith("Node stopped."), "the last line of %s: %r" % (where, lines[-1:]))


def run_lines(suite):
    """At log level 1 each server says once that its loop runs, with its own
    thread count and category: both RPC servers and the P2P one."""
    node = suite.node("run-lines", extra_args=["--log-level", "1"])
    node.start()
    node.stop(signal.SIGTERM)
    lines = node.log_text()[node.log_offset:].splitlines()

    def runs(category):
        # The file's columns: time, thread, level, category, place, text.
        return [line.split("\t")[5] for line in lines
                if line.count("\t") >= 5 and line.split("\t")[2:4] == ["INFO", category]
                and "net_service loop(" in line]

    check_eq(runs("net.http"), ["Run net_service loop( 2 threads)..."] * 2, "the RPC servers' run lines")
    check_eq(runs("net.p2p"), ["Run net_service loop( 10 threads)..."], "the P2P server's run line")
    check(not any("Failed to run net tcp server!" in line for line in lines), "no server failed to run")


def stops_as_soon_as_it_answers(suite):
    """A stop signal as soon as RPC answers, while the rest of the node is
    still coming up, ends every one of many starts in a row cleanly: the
    signal reaches the stop whatever the node's other threads are doing."""
    node = suite.node("quick")
    for sig in [signal.SIGTERM, signal.SIGINT] * 5:
        node.start()
        node.stop(sig, timeout=10)


def stop_while_mining(suite):
    """The miner's first hash builds a 2 GiB dataset, seconds of work on every
    core; a stop once the build has started ends the build instead of waiting
    for it, and says so. The bound is many times what a stop takes on a machine
    at load 45 (0.2 s) and below what the build takes even on an idle one."""
    address = mining.wallet_address(suite.need_wallet())
    node = suite.node("miner", extra_args=["--log-level", "0,randomx:INFO"])
    node.start()
    answer = node.client().json("/start_mining", {"miner_address": address, "threads_count": 2,
                                                  "do_background_mining": False, "ignore_battery": True})
    check_eq(answer.get("status"), "OK", "start_mining")
    wait_until("the dataset build's start",
               lambda: "RandomX dataset build started" in node.log_text()[node.log_offset:], 60, 0.05)
    t0 = time.monotonic()
    node.stop(signal.SIGTERM)
    took = time.monotonic() - t0
    check(took < scaled(2.0), "a stop while the dataset builds took %.2f s" % took)
    log = node.log_text()[node.log_offset:]
    check("RandomX dataset build stopped" in log and "RandomX dataset initialized" not in log,
          "the build stopped, not finished: %r" % [line for line in log.splitlines() if "RandomX dataset" in line])


if __name__ == "__main__":
    Suite().run(refused_starts, start_and_signals, start_lines, run_lines, stops_as_soon_as_it_answers,
                stop_while_mining)
