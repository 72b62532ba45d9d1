#!/usr/bin/env python3
"""Wall times an operator meets, against the built node on 127.0.0.1:
  - a command-client call (print_height), TLS on its default setting;
  - a start on a data directory that already holds the RPC key pair, from exec
    to the first answer of /get_info, with the restricted RPC instance on;
  - a stop, from SIGTERM to the exit.
Run by hand on an idle machine:
  bench/daemon/operator_timings.py build/src/daemon/tarvikd [calls] [starts]"""

import os
import signal
import statistics
import subprocess
import sys
import tempfile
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
    print("command client: median %.3f s, min %.3f s, max %.3f s over %d calls" %
          (statistics.median(times), min(times), max(times), calls))

    start_times, stop_times = [], []
    for _ in range(starts):
        proc = node.proc
        t0 = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        proc.wait(30)
        stop_times.append(time.monotonic() - t0)
        node.proc = None
        node.pick_ports()  # the old ports may still be held by the kernel
        t0 = time.monotonic()
        node._spawn()
        first_answer(node)
        start_times.append(time.monotonic() - t0)
    print("start to first answer: median %.3f s, min %.3f s, max %.3f s over %d starts" %
          (statistics.median(start_times), min(start_times), max(start_times), starts))
    print("stop: median %.3f s, min %.3f s, max %.3f s over %d stops" %
          (statistics.median(stop_times), min(stop_times), max(stop_times), starts))
    node.stop()


if __name__ == "__main__":
    main()
