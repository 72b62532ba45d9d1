#!/usr/bin/env python3
"""Wall times an operator meets, against the built node on 127.0.0.1:
  - a command-client call (print_height), TLS on its default setting;
  - a start on a data directory that already holds the RPC key pair, from exec
    to the first answer of /get_info, with the restricted RPC instance on;
  - a stop, from SIGTERM to the exit, with and without the console on standard
    input.
The exit is waited for in a blocking waitpid: a wait with a time-out polls in
growing sleeps of up to 50 ms and would round every stop up to 64, 114, 164 ms.
Run by hand on an idle machine:
  bench/daemon/operator_timings.py build/src/daemon/tarvikd [calls] [starts]"""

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


def stop_time(proc):
    """SIGTERM to the exit, waited for without polling (killed after 30 s)."""
    guard = threading.Timer(30, proc.kill)
    guard.start()
    t0 = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    proc.wait()
    took = time.monotonic() - t0
    guard.cancel()
    return took


def summary(what, times):
    print("%s: median %.3f s, min %.3f s, max %.3f s over %d" %
          (what, statistics.median(times), min(times), max(times), len(times)))


def main():
    exe = sys.argv[1]
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    starts = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    work = tempfile.mkdtemp(prefix="zeld-bench-")
    node = Node(exe, work)
    node.start()  # the first start makes the key pair

    client_args = [exe, "--data-dir", os.path.join(work, "console"), "--p2p-bind-ip", "127.0.0.1", "--rpc-bind-port",
                   str(node.rpc_port), "print_height"]
    times = []
    for _ in range(calls):
        t0 = time.monotonic()
        subprocess.run(client_args, env=node.env(), capture_output=True, check=True, stdin=subprocess.DEVNULL)
        times.append(time.monotonic() - t0)
    summary("command client", times)

    start_times, stop_times = [], []
    for _ in range(starts):
        time.sleep(0.2)  # settled after its first answer
        stop_times.append(stop_time(node.proc))
        node.proc = None
        node.pick_ports()  # the old ports may still be held by the kernel
        t0 = time.monotonic()
        node._spawn()
        first_answer(node)
        start_times.append(time.monotonic() - t0)
    summary("start to first answer", start_times)
    summary("stop", stop_times)
    node.stop()

    # The console reading a standard input that stays open.
    console_stops = []
    for _ in range(starts):
        node.pick_ports()
        args = [a for a in node.args() if a != "--non-interactive"]
        node.proc = subprocess.Popen(args, env=node.env(), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        first_answer(node)
        time.sleep(0.2)
        console_stops.append(stop_time(node.proc))
        node.proc.stdin.close()
        node.proc = None
    summary("stop with the console", console_stops)


if __name__ == "__main__":
    main()
