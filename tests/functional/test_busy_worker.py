#!/usr/bin/env python3
"""One client loops calc_pow (a RandomX hash, tens of milliseconds a call) on a
keep-alive connection while fresh connections ask /get_height every 10 ms, at
least 300 times and on until five calls have run beside them, however long the
machine makes each. The node runs two RPC workers, so a probe always finds one
free: at most 3% of the probes may take longer than 10 ms, or than a third of
the slow call's median where the machine makes that call longer (a sanitizer
build, a loaded machine). A probe queued behind the slow handler waits for a share of the whole
call, so a server that does that fails on any machine.

Alone, the same client makes the node start no thread: nothing waits behind its
calls, so no thread is put to help, and the node's thread ids, watched all
along the loop, stay the ones it had."""

import http.client
import json
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest.loops import fresh_get, paced_until  # noqa: E402
from zeldtest.node import SETTLE_ARGS, Suite, check, scaled  # noqa: E402

PROBES = 300  # at least
BESIDE = 5  # calc_pow calls that end while the probes run, before they stop
PACE = 0.010
BAR = 0.010
ALLOWED = 0.03

CALC_POW = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "calc_pow", "params": {
    "major_version": 16, "height": 1, "block_blob": "00" * 76, "seed_hash": "11" * 32}}).encode()


class SlowClient:
    """Loops calc_pow on one keep-alive connection; keeps when each call began and ended."""

    def __init__(self, port):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=scaled(60))
        self.calls = []
        self.error = None
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._loop, daemon=True)

    def call(self):
        t0 = time.monotonic()
        self.conn.request("POST", "/json_rpc", CALC_POW, {"Content-Type": "application/json"})
        resp = self.conn.getresponse()
        body = resp.read()
        t1 = time.monotonic()
        check(resp.status == 200, "calc_pow answered HTTP %d" % resp.status)
        result = json.loads(body).get("result")
        check(isinstance(result, str) and len(result) == 64, "calc_pow answered %r" % body[:200])
        check(resp.getheader("Connection", "").lower() != "close", "calc_pow's connection was not kept alive")
        return t0, t1

    def _loop(self):
        try:
            while not self.done.is_set():
                self.calls.append(self.call())
        except Exception as e:  # reported by the step
            self.error = e

    def stop(self):
        self.done.set()
        self.thread.join(scaled(60))
        self.conn.close()
        check(not self.thread.is_alive(), "the calc_pow loop did not end")
        check(self.error is None, "the calc_pow loop failed: %r" % self.error)


def probe(port):
    t0, took, status, body = fresh_get(port, "/get_height")
    check(status == 200 and "height" in json.loads(body), "/get_height answered %d: %r" % (status, body))
    return t0, took


def probes_beside_calc_pow(suite):
    # The probes' times are of the loop, not of the start's cache beside it.
    node = suite.node(extra_args=SETTLE_ARGS).start().wait_settled()
    slow = SlowClient(node.rpc_port)
    slow.call()  # the first call builds the hash's cache
    slow.thread.start()
    results = []

    def enough(start):
        # A failed loop ends the probes too: its stop reports why.
        return slow.error is not None or sum(1 for c in slow.calls[:] if c[1] > start) >= BESIDE

    start, end = paced_until(lambda: results.append(probe(node.rpc_port)), PACE, PROBES, enough)
    slow.stop()

    spans = [t1 - t0 for t0, t1 in slow.calls]
    overlapping = [c for c in slow.calls if c[0] < end and c[1] > start]
    median = statistics.median(spans)
    bar = max(BAR, median / 3)
    took = sorted(t for _, t in results)
    over = sum(1 for t in took if t > bar)
    over_10ms = sum(1 for t in took if t > BAR)
    p99 = took[int(len(took) * 0.99) - 1]
    print("calc_pow: %d calls beside the probes, median %.1f ms; probes over %.1f ms: %d of %d (over 10 ms: %d), "
          "p99 %.1f ms, max %.1f ms" % (len(overlapping), median * 1000, bar * 1000, over, len(took), over_10ms,
                                        p99 * 1000, took[-1] * 1000), flush=True)
    # Probes that never met a running calc_pow would show nothing.
    check(len(overlapping) >= BESIDE, "only %d calc_pow calls ran beside the probes" % len(overlapping))
    check(over <= ALLOWED * len(took), "%d of %d probes took over %.1f ms beside a looping calc_pow (p99 %.1f ms)" %
          (over, len(took), bar * 1000, p99 * 1000))


LONE_CALLS = 60


def thread_ids(pid):
    return set(os.listdir("/proc/%d/task" % pid))


def lone_calc_pow_starts_no_thread(suite):
    node = suite.node("lone", extra_args=SETTLE_ARGS).start().wait_settled()
    slow = SlowClient(node.rpc_port)
    slow.call()  # the hash's cache, and whatever else a first call sets up
    pid = node.proc.pid
    before = thread_ids(pid)
    seen = set(before)
    done = threading.Event()

    def watch():
        # A thread that lived for one call only still shows in some listing.
        while not done.is_set():
            seen.update(thread_ids(pid))
            time.sleep(0.001)

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    for _ in range(LONE_CALLS):
        slow.calls.append(slow.call())
    done.set()
    watcher.join(scaled(30))
    seen.update(thread_ids(pid))
    slow.conn.close()
    spans = sorted(t1 - t0 for t0, t1 in slow.calls)
    new = seen - before
    print("lone calc_pow: %d calls, median %.1f ms; threads %d before, %d new during the loop" %
          (len(spans), statistics.median(spans) * 1000, len(before), len(new)), flush=True)
    check(not new, "a lone calc_pow loop of %d calls started %d threads" % (LONE_CALLS, len(new)))


if __name__ == "__main__":
    Suite().run(probes_beside_calc_pow, lone_calc_pow_starts_no_thread)
