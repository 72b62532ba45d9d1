#!/usr/bin/env python3
"""Wall times an operator meets, against the built node on 127.0.0.1:
  - a command-client call (print_height), TLS on its default setting;
  - a start on a data directory that already holds the RPC key pair, from exec
    to the first answer of /get_info, with the restricted RPC instance on;
  - a stop, from SIGTERM to the exit, on that directory, on a fresh one, and
    with the console on standard input;
  - with --miner-address, a stop half a second after start_mining, while the
    built-in miner builds its 2 GiB dataset (a stop still running after 30 s
    is killed and counted as 30 s).
A stop is timed once the node has settled (its memory no longer grows: the
RandomX cache is built a moment after the first answer), as a node that ran
for a while is stopped. The exit is waited for in a blocking waitpid: a wait
with a time-out polls in growing sleeps of up to 50 ms and would round every
stop up to 64, 114, 164 ms.
Given several executables (say a build before and after a change), the rounds
alternate between them, so that each figure meets the same machine load.
Run by hand on an idle machine:
  bench/daemon/operator_timings.py [--rounds N] [--calls N] [--starts N] [--miner-address A] TARVIKD [TARVIKD ...]"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "functional"))

from zeldtest.node import Client, Node  # noqa: E402


def first_answer(node):
    client = Client(node.rpc_port, timeout=5)
    while True:
        try:
            if client.json("/get_info").get("status") == "OK":
                return
        except Exception:
            if node.proc.poll() is not None:
                raise SystemExit("the node exited during its start")
        time.sleep(0.002)


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def settle(proc, limit=20.0):
    """Waits until the resident size has not grown for 0.3 s."""
    deadline = time.monotonic() + limit
    last, steady_since = -1, time.monotonic()
    while time.monotonic() < deadline:
        now = resident_kib(proc.pid)
        if now > last:
            last, steady_since = now, time.monotonic()
        elif time.monotonic() - steady_since >= 0.3:
            return
        time.sleep(0.05)


def stop_time(proc, killed_counts=False):
    """SIGTERM to the exit, waited for without polling (killed after 30 s)."""
    guard = threading.Timer(30, proc.kill)
    guard.start()
    t0 = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    code = proc.wait()
    took = time.monotonic() - t0
    guard.cancel()
    if code == -signal.SIGKILL and killed_counts:
        return 30.0
    if code != 0:
        raise SystemExit("the node exited with %d after SIGTERM" % code)
    return took


def one_round(exe, work, calls, starts, miner_address):
    names = ["command client", "start to first answer", "stop, existing data", "stop, fresh data",
             "stop with the console"] + (["stop while mining"] if miner_address else [])
    times = {name: [] for name in names}
    node = Node(exe, work, "existing")
    node.start()  # the first start makes the key pair

    client_args = [exe, "--data-dir", os.path.join(work, "console"), "--p2p-bind-ip", "127.0.0.1", "--rpc-bind-port",
                   str(node.rpc_port), "print_height"]
    for _ in range(calls):
        t0 = time.monotonic()
        subprocess.run(client_args, env=node.env(), capture_output=True, check=True, stdin=subprocess.DEVNULL)
        times["command client"].append(time.monotonic() - t0)

    for _ in range(starts):
        settle(node.proc)
        times["stop, existing data"].append(stop_time(node.proc))
        node.proc = None
        node.pick_ports()  # the old ports may still be held by the kernel
        t0 = time.monotonic()
        node._spawn()
        first_answer(node)
        times["start to first answer"].append(time.monotonic() - t0)
    node.stop()

    for i in range(starts):
        fresh = Node(exe, work, "fresh%d" % i)
        fresh.start()
        settle(fresh.proc)
        times["stop, fresh data"].append(stop_time(fresh.proc))
        fresh.proc = None

    # The console reading a standard input that stays open.
    for _ in range(starts):
        node.pick_ports()
        args = [a for a in node.args() if a != "--non-interactive"]
        node.proc = subprocess.Popen(args, env=node.env(), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        first_answer(node)
        settle(node.proc)
        times["stop with the console"].append(stop_time(node.proc))
        node.proc.stdin.close()
        node.proc = None

    for _ in range(starts if miner_address else 0):
        node.pick_ports()
        node.start()
        settle(node.proc)
        answer = node.client().json("/start_mining", {"miner_address": miner_address, "threads_count": 2,
                                                      "do_background_mining": False, "ignore_battery": True})
        if answer.get("status") != "OK":
            raise SystemExit("start_mining answered %r" % answer)
        time.sleep(0.5)
        times["stop while mining"].append(stop_time(node.proc, killed_counts=True))
        node.proc = None
    return times


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--calls", type=int, default=10)
    p.add_argument("--starts", type=int, default=5)
    p.add_argument("--miner-address", default="")
    p.add_argument("tarvikd", nargs="+")
    opts = p.parse_args()
    work = tempfile.mkdtemp(prefix="zeld-bench-")
    medians = {exe: {} for exe in opts.tarvikd}
    for r in range(opts.rounds):
        for k, exe in enumerate(opts.tarvikd):
            times = one_round(exe, os.path.join(work, "r%d-%d" % (r, k)), opts.calls, opts.starts, opts.miner_address)
            print("round %d, %s" % (r + 1, exe))
            for what, values in times.items():
                print("  %-22s median %6.1f ms  min %6.1f  max %6.1f  over %d" %
                      (what, 1000 * statistics.median(values), 1000 * min(values), 1000 * max(values), len(values)))
                medians[exe].setdefault(what, []).append(statistics.median(values))
            sys.stdout.flush()
    print("over %d rounds, the round medians:" % opts.rounds)
    for exe in opts.tarvikd:
        print(exe)
        for what, values in medians[exe].items():
            print("  %-22s min %6.1f ms  median %6.1f ms" % (what, 1000 * min(values), 1000 * statistics.median(values)))


if __name__ == "__main__":
    main()
