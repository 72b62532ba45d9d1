#!/usr/bin/env python3
"""Every read transaction of the node's store starts 10 ms late (the read
delay library, as a slow disk does) while a miner pops the last round
(/pop_blocks) and imports it back (import_zeld_round), 10 times, and 16
clients, eight times the node's two RPC workers, each make connections one
after another, one get_block_count call on each, at least 40 each and until
the miner is done. With the miner that is at most 17 connections at once,
fewer than the 25 a loopback host may hold: none is refused, the miner's
among them. A connection whose client has closed counts no more against the
limits, however long the node's workers take to read that close.

With the limits lowered (3 per host, 4 in all), connections held open reach
them: the next from that host, then the next from any host, is closed
unanswered, and each refusal is logged at the default level, naming the
limit, once per host: a second refusal of a host within the minute adds no
line. Once a connection closes, its host is served again.

The verdicts count connections, not seconds."""

import http.client
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import mining, reads  # noqa: E402
from zeldtest.clock import Clock  # noqa: E402
from zeldtest.node import Suite, check, check_eq, scaled, wait_until  # noqa: E402

CLIENTS = 16
CALLS = 40  # connections each client makes at least, one after another
WRITES = 10  # pops and imports of the last round
ROUNDS = 3
ROUND_BLOCKS = 3  # three-lane rounds
ROUND_SPACING = 200  # seconds the node's clock moves on before each job
DELAY_US = 10000
REFUSAL = "RPC connection from %s refused: "
PERIOD = 60  # seconds between two refusal lines of one host
CALL = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "get_block_count"}).encode()


class Refused(Exception):
    """The node closed the connection without an answer."""


def call_once(port, host="127.0.0.1", keep=False):
    """One get_block_count call on a new connection from `host`; the
    connection, open, when `keep`, else closed by this side once the answer
    is in."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=scaled(60), source_address=(host, 0))
    try:
        conn.request("POST", "/json_rpc", CALL, {"Content-Type": "application/json"})
        resp = conn.getresponse()
        body = resp.read()
    except (ConnectionError, http.client.RemoteDisconnected, http.client.BadStatusLine) as e:
        conn.close()
        raise Refused(repr(e))
    check_eq(resp.status, 200, "get_block_count answered")
    check_eq(json.loads(body).get("result", {}).get("status"), "OK", "get_block_count's status")
    if keep:
        return conn
    conn.close()
    return None


def refused(call):
    try:
        call()
    except (Refused, ConnectionError, http.client.RemoteDisconnected, http.client.BadStatusLine):
        return True
    return False


class Miner:
    """Pops the last round and imports it back, `WRITES` times, each call on a
    new connection; counts the calls refused."""

    def __init__(self, suite):
        self.suite, self.c = suite, suite.n.client()
        self.cycles = self.refused = 0
        self.error = None
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._loop, daemon=True)

    def _write(self, call):
        while refused(call):
            self.refused += 1

    def _pop(self):
        answer = self.c.json("/pop_blocks", {"nblocks": ROUND_BLOCKS})
        check_eq(answer.get("status"), "OK", "the pop")

    def _push(self):
        r = self.suite.round
        answer = self.c.rpc("import_zeld_round", {"blocks": r["blocks"], "transactions": r.get("transactions", [])})
        check_eq(answer.get("status"), "OK", "the import of the popped round")

    def _loop(self):
        try:
            while self.cycles < WRITES:
                self._write(self._pop)
                self._write(self._push)
                self.cycles += 1
        except Exception as e:  # reported by the step
            self.error = e
        self.done.set()



def churn(port, clients, calls, until=None):
    """`clients` threads each make connections one after another, one call on
    each, `calls` of them at least and until `until` is set; returns the
    connections made and those refused."""
    made = [0] * clients
    refusals = [0] * clients
    errors = []
    start = threading.Barrier(clients)

    def client(i):
        try:
            start.wait(scaled(60))
            while made[i] < calls or (until is not None and not until.is_set()):
                made[i] += 1
                try:
                    call_once(port)
                except Refused:
                    refusals[i] += 1
        except Exception as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=client, args=(i,), daemon=True) for i in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(scaled(600))
    check(not any(t.is_alive() for t in threads), "a client did not end")
    check(not errors, "a client failed: %r" % errors[:3])
    return sum(made), sum(refusals)


def delayed_node(suite, name, extra_args=None):
    """A node whose reads `suite.delay` delays once set, on the moved clock of `suite.clock`."""
    if not hasattr(suite, "clock"):
        suite.clock = Clock(os.path.join(suite.workdir, "clock"))
        suite.delay = reads.ReadDelay(suite.clock, os.path.join(suite.workdir, "delay"))
    node = suite.node(name, extra_args=extra_args)
    node.extra_env.update(suite.delay.env)
    return node.start()


def below_the_limits(suite):
    node = suite.n = delayed_node(suite, "below")
    c = node.client()
    address = mining.wallet_address(suite.need_wallet())
    for _ in range(ROUNDS):
        suite.clock.advance(ROUND_SPACING)
        mining.mine_round(c, address, 7)
    height = c.json("/get_height")["height"]
    check_eq(height, 1 + ROUNDS * ROUND_BLOCKS, "height after the rounds")
    previous = c.rpc("get_block_header_by_height", {"height": height - ROUND_BLOCKS - 1})["block_header"]["hash"]
    suite.round = c.rpc("get_zeld_round", {"start_height": height - ROUND_BLOCKS, "previous_block": previous})

    suite.delay.set(DELAY_US)
    miner = Miner(suite)
    miner.thread.start()
    made, refused_calls = churn(node.rpc_port, CLIENTS, CALLS, miner.done)
    miner.thread.join(scaled(120))
    suite.delay.set(0)
    print("%d clients beside %d pops and imports: %d connections, %d refused; the miner's calls refused: %d" %
          (CLIENTS, miner.cycles, made, refused_calls, miner.refused), flush=True)
    check(miner.error is None, "the miner failed: %r" % miner.error)
    check_eq(miner.cycles, WRITES, "pops and imports")
    check_eq((refused_calls, miner.refused), (0, 0),
             "connections refused of %d made by %d clients and the miner below the limits" % (made, CLIENTS))
    check(REFUSAL % "127.0.0.1" not in node.log_text()[node.log_offset:], "a refusal logged below the limits")
    node.stop()


def refusal_lines(node, host):
    return [l for l in node.log_text()[node.log_offset:].splitlines() if REFUSAL % host in l]


def above_a_limit(suite):
    node = delayed_node(suite, "above", ["--rpc-max-connections", "4", "--rpc-max-connections-per-private-ip", "3"])
    port = node.rpc_port
    t0 = time.monotonic()
    held = [call_once(port, keep=True) for _ in range(3)]
    # (host, refused, what its line says; None: no line expected)
    cases = [
        ("127.0.0.1", True, "3 open from this host, at rpc-max-connections-per-private-ip=3"),
        ("127.0.0.1", True, None),  # within the minute: counted, not logged again
        ("127.0.0.2", False, None),  # the fourth connection in all, held below
        ("127.0.0.3", True, "4 open in all, at rpc-max-connections=4"),
    ]
    for host, want_refused, said in cases:
        if not want_refused:
            held.append(call_once(port, host, keep=True))
            continue
        check(refused(lambda: call_once(port, host)), "a connection from %s at the limit was served" % host)
        if said:
            wait_until("the refusal of %s in the log" % host, lambda: refusal_lines(node, host), scaled(30), 0.05)
            line = refusal_lines(node, host)[0]
            check(said in line and "WARNING" in line, "the refusal line of %s: %r" % (host, line))
    minutes = int((time.monotonic() - t0) // PERIOD)
    for host in ("127.0.0.1", "127.0.0.3"):
        lines = refusal_lines(node, host)
        check(len(lines) <= 1 + minutes, "refusal lines of %s in %d minutes: %r" % (host, minutes, lines))

    # A closed connection frees its place: the next from its host is served.
    held.pop(0).close()
    wait_until("a connection from 127.0.0.1 served again", lambda: not refused(lambda: call_once(port)), scaled(30),
               0.05)
    for conn in held:
        conn.close()
    node.stop()


if __name__ == "__main__":
    Suite().run(below_the_limits, above_a_limit)
