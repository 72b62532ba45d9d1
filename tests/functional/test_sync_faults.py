#!/usr/bin/env python3
"""A disk that fails a sync of the store, once or always, in each sync mode,
while rounds are submitted (the fault is a preloaded library, see
zeldtest/sync_faults.py):

- fast, fastest: the round whose sync failed is answered with the store's
  error, never "OK"; every later write is refused the same way; the node stops
  with exit 1, "Node stopped." last; a ZMQ subscriber heard of every round the
  node acknowledged; the next start serves every acknowledged round.
- safe: the sync is part of the commit, so the round is refused and absent,
  and nothing acknowledged was at risk: reads go on and, once the disk keeps
  writes again, rounds are taken and kept."""

import http.client
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import lanes, mining  # noqa: E402
from zeldtest.node import RpcError, Skip, Suite, check, check_eq, scaled, wait_until  # noqa: E402
from zeldtest.sync_faults import SyncFault  # noqa: E402

STORE_FAILURE = -22
INTERNAL_ERROR = -32603
SYNC_FAILED_REASON = "Failed to sync database: Input/output error"
SYNC_FAILED = "the node could not store the round: " + SYNC_FAILED_REASON
TOPIC = "json-minimal-chain_main"


def header_id(c, height):
    return c.rpc("get_block_header_by_height", {"height": height})["block_header"]["hash"]


def submit(c, address, mask=7):
    j = mining.job(c, address, mask)
    return c.rpc("submit_zeld_mining_round", mining.submission(j, mask, lanes.solve_job(j)))


def acknowledge(acked, answer):
    check_eq(answer["status"], "OK", "an acknowledged round's status")
    first = answer["height"] - len(answer["blocks"]) + 1
    for k, block in enumerate(answer["blocks"]):
        acked[first + k] = block


def check_acknowledged(c, acked, what, exact=True):
    """Every acknowledged block is served; with `exact` nothing above them (a round the node
    refused may still have reached the disk after a failed sync: it was never acknowledged)."""
    tip = c.json("/get_height")["height"]
    if exact:
        check_eq(tip, max(acked) + 1, "%s: the tip after the acknowledged rounds" % what)
    check(tip > max(acked), "%s: a tip of %d below the acknowledged blocks" % (what, tip))
    for h in sorted(acked):
        check_eq(header_id(c, h), acked[h], "%s: acknowledged block at %d" % (what, h))


def check_refused(e, what):
    check_eq(e.code, STORE_FAILURE, "%s: the error code" % what)
    check_eq(e.message, SYNC_FAILED, "%s: the error's text" % what)


class Subscriber:
    """A json-minimal-chain_main subscriber: the ids of every block it heard of."""

    def __init__(self, node):
        import zmq
        self.zmq = zmq
        self.ctx = zmq.Context()
        self.sock = self.ctx.socket(zmq.SUB)
        self.sock.setsockopt(zmq.LINGER, 0)
        self.sock.setsockopt_string(zmq.SUBSCRIBE, TOPIC)
        self.sock.connect("tcp://127.0.0.1:%d" % node.zmq_pub_port)
        self.heard = {}
        wait_until("the publisher to take the subscription",
                   lambda: "Client subscribed to 1 chain topic(s)" in node.log_text()[node.log_offset:], 30, 0.05)

    def drain(self, wanted):
        """Reads messages until every block of `wanted` (height: id) was heard, or none comes for a while."""
        while any(self.heard.get(h) != block for h, block in wanted.items()):
            if not self.sock.poll(int(scaled(20) * 1000)):
                break
            body = json.loads(self.sock.recv().decode().split(":", 1)[1])
            for k, block in enumerate(body["ids"]):
                self.heard[body["first_height"] + k] = block

    def close(self):
        self.sock.close()
        self.ctx.term()


def stops_after_failed_sync(suite, mode, fault_mode):
    if suite.opts.zmq != "ON":
        raise Skip("this build has no ZeroMQ interface")
    what = "%s, failing %s" % (mode, fault_mode)
    fault = SyncFault(os.path.join(suite.workdir, "fault-%s-%s" % (mode, fault_mode)))
    node = suite.node("sync-%s-%s" % (mode, fault_mode), zmq_pub=True,
                      extra_args=["--db-sync-mode", mode, "--log-level", "0,net.zmq:DEBUG"])
    node.extra_env = fault.env(fault_mode)
    address = mining.wallet_address(suite.need_wallet())
    node.start()
    c = node.client()
    sub = Subscriber(node)
    try:
        acked = {0: header_id(c, 0)}
        for mask in (3, 7):
            acknowledge(acked, submit(c, address, mask))

        fault.arm()
        try:
            answer = submit(c, address)
            raise AssertionError("%s: a round whose sync failed was answered %r" % (what, answer.get("status")))
        except RpcError as e:
            check_refused(e, what + ", the round whose sync failed")
        check(fault.failures(), "%s: the preloaded library failed no sync" % what)
        # Every later write is refused until the node is gone (it may be gone before the first):
        # a job, which the node stores, as a store failure, a round as a round it could not store.
        for _ in range(2):
            try:
                answer = submit(c, address)
                raise AssertionError("%s: a round after a failed sync was answered %r" % (what, answer.get("status")))
            except RpcError as e:
                check(e.code in (STORE_FAILURE, INTERNAL_ERROR) and e.message.endswith(SYNC_FAILED_REASON),
                      "%s: a write after the failed sync: %d %r" % (what, e.code, e.message))
            except (OSError, http.client.HTTPException):
                break

        code = node.proc.wait(scaled(60))
        node.proc = None
        check_eq(code, 1, "%s: the exit code of the node that stopped for the failed sync" % what)
        log = node.log_text()[node.log_offset:]
        check("Error syncing blockchain db: Failed to sync database: Input/output error-- shutting down now" in log,
              "%s: the line of the failed sync" % what)
        check("The store could not be synced to the disk" in log, "%s: the store's line" % what)
        check_eq(log.rstrip().splitlines()[-1].split("\t")[-1], "Node stopped.", "%s: the last line" % what)

        sub.drain(acked)
        missed = sorted(h for h in acked if h > 0 and sub.heard.get(h) != acked[h])
        check_eq(missed, [], "%s: acknowledged blocks the subscriber never heard of" % what)
    finally:
        sub.close()

    fault.disarm()
    node.extra_env = {}
    node.start()
    c = node.client()
    check_acknowledged(c, acked, what + ", restarted", exact=False)
    acknowledge(acked, submit(c, address))
    node.stop()
    print("%s: %d blocks acknowledged and kept; the library failed %s" %
          (what, len(acked), ", ".join(fault.failures())), flush=True)


def safe_refuses_failed_commit(suite, fault_mode):
    what = "safe, failing " + fault_mode
    fault = SyncFault(os.path.join(suite.workdir, "fault-safe-" + fault_mode))
    node = suite.node("sync-safe-" + fault_mode, extra_args=["--db-sync-mode", "safe"])
    node.extra_env = fault.env(fault_mode)
    address = mining.wallet_address(suite.need_wallet())
    node.start()
    c = node.client()
    acked = {0: header_id(c, 0)}
    acknowledge(acked, submit(c, address))

    fault.arm()
    for _ in range(1 if fault_mode == "once" else 2):
        try:
            answer = submit(c, address)
            raise AssertionError("%s: a round whose commit failed to sync was answered %r" %
                                 (what, answer.get("status")))
        except RpcError as e:
            check_eq(e.code, STORE_FAILURE, what + ": the error code")
            check(e.message.endswith("Input/output error"), "%s: the system's text in %r" % (what, e.message))
        check_eq(c.json("/get_info")["status"], "OK", what + ": get_info after the failed commit")
        check_acknowledged(c, acked, what + ", after the failed commit")
    check(fault.failures(), "%s: the preloaded library failed no sync" % what)
    fault.disarm()
    acknowledge(acked, submit(c, address))
    node.stop()
    node.extra_env = {}
    node.start()
    check_acknowledged(node.client(), acked, what + ", restarted")
    node.stop()


def fast_once(suite):
    stops_after_failed_sync(suite, "fast", "once")


def fast_always(suite):
    stops_after_failed_sync(suite, "fast", "always")


def fastest_once(suite):
    stops_after_failed_sync(suite, "fastest", "once")


def fastest_always(suite):
    stops_after_failed_sync(suite, "fastest", "always")


def safe_once(suite):
    safe_refuses_failed_commit(suite, "once")


def safe_always(suite):
    safe_refuses_failed_commit(suite, "always")


if __name__ == "__main__":
    Suite().run(fast_once, fast_always, fastest_once, fastest_always, safe_once, safe_always)
