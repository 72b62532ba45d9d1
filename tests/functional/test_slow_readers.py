#!/usr/bin/env python3
"""Clients that pipeline 2,000 JSON-RPC calls with answers of about 11 KB each
and read none of them (a 4 KiB receive buffer), each from a loopback address
of its own: with 2, 4 and 8 of them connected "/get_info" is answered within a
second throughout, and SIGTERM stops the node's servers within a second
and ends it with exit code 0."""

import datetime
import json
import os
import signal
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import mining  # noqa: E402
from zeldtest.node import SETTLE_ARGS, Client, Suite, check, scaled  # noqa: E402

CALLS = 2000
ANSWER_BYTES = 11000


class SlowReader:
    """Connects from 127.0.0.`host`, sends every call from a thread of its own
    (the node stops taking them) and never reads."""

    def __init__(self, port, host, payload):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.sock.bind(("127.0.0.%d" % host, 0))
        self.sock.connect(("127.0.0.1", port))
        self.thread = threading.Thread(target=self._send, args=(payload,), daemon=True)
        self.thread.start()

    def _send(self, payload):
        try:
            self.sock.sendall(payload)
        except OSError:
            pass  # closed by the node or at the end

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.thread.join(scaled(10))


def pipelined_calls(end_height):
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "get_block_headers_range",
                       "params": {"start_height": 0, "end_height": end_height}}).encode()
    one = (b"POST /json_rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           b"Content-Length: %d\r\n\r\n" % len(body)) + body
    return one * CALLS


def chain(suite):
    node = suite.node(extra_args=SETTLE_ARGS).start()
    suite.n = node
    address = mining.wallet_address(suite.need_wallet())
    c = node.client()
    mining.mine_round(c, address, 3)
    # Headers until one range answers with about 11 KB.
    end = 1
    while True:
        status, raw = c.raw("POST", "/json_rpc", json.dumps({
            "jsonrpc": "2.0", "id": 1, "method": "get_block_headers_range",
            "params": {"start_height": 0, "end_height": end}}).encode(), {"Content-Type": "application/json"})
        check(status == 200, "get_block_headers_range answered %d" % status)
        if len(raw) >= ANSWER_BYTES:
            break
        if end + 1 >= c.json("/get_height")["height"]:
            mining.mine_round(c, address, 7)
        end += 1
    suite.end_height = end
    print("answers of %d bytes (headers 0 to %d)" % (len(raw), end), flush=True)


def stopped_at(node):
    """Wall-clock time of the last "Node stopped." line of the node's log."""
    stamp = None
    for line in node.log_text()[node.log_offset:].splitlines():
        if "Node stopped." in line:
            stamp = line.split("\t", 1)[0]
    check(stamp is not None, "no \"Node stopped.\" line in the log")
    return datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S.%f").timestamp()


def with_readers(suite, count):
    node = suite.n
    if node.proc is None:
        node.start()
    node.wait_settled()  # the probes' times are of the readers, not of the start
    payload = pipelined_calls(suite.end_height)
    readers = [SlowReader(node.rpc_port, 2 + k, payload) for k in range(count)]
    try:
        probe = Client(node.rpc_port, timeout=5)
        worst = 0.0
        deadline = time.monotonic() + 4
        while time.monotonic() < deadline:
            t0 = time.monotonic()
            probe.json("/get_info")
            worst = max(worst, time.monotonic() - t0)
            time.sleep(0.1)  # pacing: one probe a tenth of a second through the whole window
        print("%d slow readers: slowest /get_info %.0f ms" % (count, worst * 1000), flush=True)
        check(worst < scaled(1.0), "with %d slow readers /get_info took %.2f s" % (count, worst))
        t0 = time.monotonic()
        sent = time.time()
        node.proc.send_signal(signal.SIGTERM)
        node.proc.wait(scaled(30))
        took = time.monotonic() - t0
        node.stop()  # exit code 0, "Node stopped." and every port closed
        # The servers' stop is what slow readers could hold up; the store's
        # and the peer list's disk syncs after it wait on the disk alone.
        servers = stopped_at(node) - sent
        print("%d slow readers: SIGTERM to servers stopped %.2f s, to exit %.2f s" % (count, servers, took),
              flush=True)
        check(servers < scaled(1.0), "with %d slow readers the servers took %.2f s to stop" % (count, servers))
        check(took < scaled(5.0), "with %d slow readers the node took %.2f s to exit" % (count, took))
    finally:
        for r in readers:
            r.close()


def two(suite):
    with_readers(suite, 2)


def four(suite):
    with_readers(suite, 4)


def eight(suite):
    with_readers(suite, 8)


if __name__ == "__main__":
    Suite().run(chain, two, four, eight)
