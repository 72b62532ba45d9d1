#!/usr/bin/env python3
"""Clients that send their request and then shut their sending side (as
`nc -N` and HTTP/1.0-style clients do) are held to the connection limits as
clients that keep both sides open are.

With one connection allowed from a host, a half-closing client's call waits
in a read of the store that the read delay library holds: beside it, six
more half-closing clients and six open ones from that host are each closed
unanswered, and the refusal is logged, naming the limit. Released, the held
call is answered. Within the limits, with every read late, a half-closing
client is answered, and one that reads through a small receive buffer gets
its whole answer of a thousand block headers.

The verdicts count connections and bytes, not seconds."""

import json
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest.node import Suite, check, check_eq, read_until_closed, scaled  # noqa: E402
from test_short_connections import delayed_node, refusal_lines  # noqa: E402

HOST = "127.0.0.1"
BESIDE = 6  # clients of each kind at the limit beside the held one
DELAY_US = 20000
HEADERS = 1000
LIMIT_LINE = "1 open from this host, at rpc-max-connections-per-private-ip=1"


def call(method, params):
    return json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params}).encode()


class Client:
    """One connection from HOST that sends a POST /json_rpc and, when `half`,
    shuts its sending side after it."""

    def __init__(self, port, body, half=True, rcvbuf=None):
        self.s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            self.s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.s.settimeout(scaled(30))
        self.s.connect((HOST, port))
        head = ("POST /json_rpc HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" %
                (HOST, len(body)))
        self.s.sendall(head.encode() + body)
        if half:
            self.s.shutdown(socket.SHUT_WR)

    def read(self, deadline):
        """The bytes that came until the node closed, or `deadline` (monotonic
        seconds) passed, and whether it closed; the client is done then."""
        return read_until_closed(self.s, deadline)

    def answer(self):
        """The answer's JSON result, the whole answer read until the node closes."""
        got, closed = self.read(time.monotonic() + scaled(60))
        check(closed, "the node closed the connection after its answer")
        head, sep, body = got.partition(b"\r\n\r\n")
        check(sep, "an answer came: %r" % got[:200])
        lines = head.decode("latin-1").split("\r\n")
        check_eq(lines[0].split(" ")[1], "200", "the answer's status")
        length = [int(l.split(":", 1)[1]) for l in lines if l.lower().startswith("content-length:")]
        check_eq(len(body), length[0] if length else None, "body bytes against the answer's Content-Length")
        return json.loads(body)["result"]


def at_the_limit(suite):
    node = suite.n = delayed_node(suite, "half", ["--rpc-max-connections-per-private-ip", "1"])
    port = node.rpc_port
    suite.genesis_hash = node.client().rpc("get_block_header_by_height", {"height": 0})["block_header"]["hash"]
    by_height = call("get_block_header_by_height", {"height": 0})
    suite.delay.hold()
    try:
        held = Client(port, by_height)
        for half in (True, False):
            kind = "half-closing" if half else "open"
            beside = [Client(port, by_height, half) for _ in range(BESIDE)]
            deadline = time.monotonic() + scaled(30)
            for i, c in enumerate(beside):
                got, closed = c.read(deadline)
                check(closed and not got, "%s client %d beside a held half-closed one: %d bytes, closed: %s" %
                      (kind, i + 1, len(got), closed))
        lines = refusal_lines(node, HOST)
        check(lines and LIMIT_LINE in lines[0], "the refusal line: %r" % lines[:1])
    finally:
        suite.delay.set(DELAY_US)
    answer = held.answer()
    check_eq((answer["status"], answer["block_header"]["height"]), ("OK", 0), "the held call's answer")


def within_the_limits(suite):
    port = suite.n.rpc_port
    answer = Client(port, call("get_block_header_by_height", {"height": 0})).answer()
    check_eq(answer["block_header"]["hash"], suite.genesis_hash, "a half-closing client's header")
    # The answer is far larger than the client's receive buffer: it goes out
    # long after the node has read the client's close.
    many = call("get_block_header_by_hash", {"hashes": [suite.genesis_hash] * HEADERS})
    answer = Client(port, many, rcvbuf=4096).answer()
    check_eq(answer["status"], "OK", "the status of a thousand headers")
    check_eq([h["hash"] for h in answer["block_headers"]], [suite.genesis_hash] * HEADERS,
             "the headers of a half-closing client that reads slowly")
    suite.delay.set(0)
    suite.n.stop()


if __name__ == "__main__":
    Suite().run(at_the_limit, within_the_limits)
