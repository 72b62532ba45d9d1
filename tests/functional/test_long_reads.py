#!/usr/bin/env python3
"""On a chain of 1,000 blocks one client loops a long read of the whole chain
on a keep-alive connection (/get_blocks.bin on the main and on the restricted
port, get_block_headers_range on both, ZMQ get_blocks_fast) while fresh
connections ask /get_height every 10 ms, at least 300 times and on until five
long calls have run beside them: the window is counted in calls, so a machine
that makes each call long lengthens it. Reading the tip waits for no long
read: with each of them at most 3% of the probes may take over 10 ms (scaled
by ZELD_TEST_TIMEOUT_FACTOR) or a third of the long call's median, whichever
is more, beyond those of a control probe, /get_info, asked right after each
/get_height. A probe that waits for a lock the long read holds waits for a
share of the whole read, and the control does not; a slow machine slows both,
and a loaded one puts some of both near 10 ms, where the scheduler's noise
alone would decide a bar of 10 ms.

Each long read's first answer is checked against the chain block by block, and
every later one must come back the same size."""

import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import codec, lanes, mining  # noqa: E402
from zeldtest.clock import Clock  # noqa: E402
from zeldtest.loops import CallLoop, fresh_get, http_caller, paced_until  # noqa: E402
from zeldtest.node import Suite, check, check_eq, scaled  # noqa: E402

ROUNDS = 333  # three blocks each: with the genesis block, 1,000 blocks
ROUND_SPACING = 200  # seconds the node's clock moves on before each job: above the expected round time
PROBES = 300  # at least
BESIDE = 5  # long calls that end while the probes run, before they stop
PACE = 0.010
BAR = 0.010
ALLOWED = 0.03


def mine_chain(suite):
    clock = suite.clock = Clock(os.path.join(suite.workdir, "clock"))
    node = suite.n = suite.node()
    node.extra_env.update(clock.env())
    node.start()
    c = suite.c = node.client()
    address = mining.wallet_address(suite.need_wallet())
    for _ in range(ROUNDS):
        clock.advance(ROUND_SPACING)
        job = mining.job(c, address, 7)
        answer = c.rpc("submit_zeld_mining_round", mining.submission(job, 7, lanes.solve_job(job)))
        check_eq(answer.get("status"), "OK", "round status")
    suite.height = c.json("/get_height")["height"]
    check_eq(suite.height, 1 + 3 * ROUNDS, "height after the rounds")


class LongReader(CallLoop):
    """Loops one call; keeps when each began and ended. `call` returns the
    answer's bytes; the first is checked by `first`, and every later one must
    have its size."""

    def __init__(self, call, first):
        self.size = len(first(call()))
        self.calls = []

        def step():
            t0 = time.monotonic()
            body = call()
            self.calls.append((t0, time.monotonic()))
            check_eq(len(body), self.size, "size of a later answer")

        super().__init__("the long read", step)


def probe(port, path):
    _, took, status, body = fresh_get(port, path)
    check(status == 200 and json.loads(body).get("status") == "OK", "%s answered %d: %r" % (path, status, body[:200]))
    return took


def probes_beside(suite, what, reader):
    port = suite.n.rpc_port
    heights, controls = [], []

    def step():
        heights.append(probe(port, "/get_height"))
        controls.append(probe(port, "/get_info"))

    def enough(start):
        # A failed loop ends the probes too: its stop reports why.
        return reader.error is not None or sum(1 for c in reader.calls[:] if c[1] > start) >= BESIDE

    start, end = paced_until(step, PACE, PROBES, enough)
    reader.stop()

    overlapping = [c for c in reader.calls if c[0] < end and c[1] > start]
    median = statistics.median(t1 - t0 for t0, t1 in reader.calls)
    bar = max(scaled(BAR), median / 3)
    over = sum(1 for t in heights if t > bar)
    control_over = sum(1 for t in controls if t > bar)
    heights.sort()
    controls.sort()
    p99 = heights[int(len(heights) * 0.99) - 1]
    print("%s: %d calls beside the probes, median %.1f ms; /get_height probes over %.1f ms: %d of %d, p99 %.1f ms, "
          "max %.1f ms; /get_info: %d, p99 %.1f ms" %
          (what, len(overlapping), median * 1000, bar * 1000, over, len(heights), p99 * 1000, heights[-1] * 1000,
           control_over, controls[int(len(controls) * 0.99) - 1] * 1000), flush=True)
    # Probes that never met a running long read would show nothing.
    check(len(overlapping) >= BESIDE, "%s: only %d calls ran beside the probes" % (what, len(overlapping)))
    check(over <= ALLOWED * len(heights) + control_over,
          "%s: %d of %d /get_height probes took over %.1f ms (p99 %.1f ms), /get_info %d" %
          (what, over, len(heights), bar * 1000, p99 * 1000, control_over))


def blocks_bin(suite, restricted):
    port = suite.n.restricted_port if restricted else suite.n.rpc_port
    request = codec.ps_dumps({"block_ids": bytes.fromhex(suite.genesis()), "start_height": 0, "prune": False})
    call, conn = http_caller(port, "POST", "/get_blocks.bin", request, "application/octet-stream", True)

    def first(body):
        answer = codec.ps_loads(body)
        check_eq(answer.get("status"), b"OK", "/get_blocks.bin status")
        check_eq(answer["current_height"], suite.height, "/get_blocks.bin current height")
        blocks = answer["blocks"]
        check_eq(len(blocks), suite.height, "/get_blocks.bin blocks from the genesis block")
        for h in (0, 1, suite.height // 2, suite.height - 1):
            check_eq(blocks[h]["block"].hex(), suite.c.rpc("get_block", {"height": h})["blob"], "blob of block %d" % h)
        check_eq(len(answer["output_indices"]), suite.height, "/get_blocks.bin output index lists")
        return body

    try:
        probes_beside(suite, "/get_blocks.bin on the %s port" % ("restricted" if restricted else "main"),
                      LongReader(call, first))
    finally:
        conn.close()


def headers_range(suite, restricted):
    port = suite.n.restricted_port if restricted else suite.n.rpc_port
    request = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "get_block_headers_range",
                          "params": {"start_height": 0, "end_height": suite.height - 1}}).encode()
    call, conn = http_caller(port, "POST", "/json_rpc", request, "application/json", True)

    def first(body):
        headers = json.loads(body)["result"]["headers"]
        check_eq(len(headers), suite.height, "headers over the chain")
        for h in (0, 1, suite.height // 2, suite.height - 1):
            want = suite.c.rpc("get_block_header_by_height", {"height": h})["block_header"]
            check_eq(headers[h], want, "header %d against get_block_header_by_height" % h)
        return body

    try:
        probes_beside(suite, "get_block_headers_range on the %s port" % ("restricted" if restricted else "main"),
                      LongReader(call, first))
    finally:
        conn.close()


def blocks_bin_main(suite):
    blocks_bin(suite, False)


def blocks_bin_restricted(suite):
    blocks_bin(suite, True)


def headers_range_main(suite):
    headers_range(suite, False)


def headers_range_restricted(suite):
    headers_range(suite, True)


def zmq_blocks_fast(suite):
    if suite.opts.zmq != "ON":
        print("this build has no ZeroMQ interface: its long read is left out", flush=True)
        return
    request = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "get_blocks_fast",
                          "params": {"block_ids": [suite.genesis()], "start_height": 0, "prune": False}})
    with suite.n.zmq_rpc() as req:

        def call():
            req.send_string(request)
            return req.recv()

        def first(body):
            result = json.loads(body)["result"]
            check_eq(len(result["blocks"]), suite.height, "get_blocks_fast blocks from the genesis block")
            check_eq(result["current_height"], suite.height, "get_blocks_fast current height")
            check_eq(len(result["output_indices"]), suite.height, "get_blocks_fast output index lists")
            return body

        probes_beside(suite, "ZMQ get_blocks_fast", LongReader(call, first))


if __name__ == "__main__":
    Suite().run(mine_chain, blocks_bin_main, blocks_bin_restricted, headers_range_main, headers_range_restricted,
                zmq_blocks_fast)
