#!/usr/bin/env python3
"""A disk that fails a sync of the store, once or always, in each sync mode,
while rounds are submitted (the fault is a preloaded library, see
zeldtest/sync_faults.py):

- fast, fastest: the round whose sync failed is answered as written but not
  confirmed by the disk, never "OK"; jobs are still served, and every later
  round is refused with the store's reason; the node stops with exit 1,
  "Node stopped." last; a ZMQ subscriber heard of every round the node
  acknowledged and of none it did not; the next start serves every
  acknowledged round.
- the same for a round imported from another node and for a branch adopted
  from it: the subscriber hears of none of the change whose sync failed.
- safe: the sync is part of the commit, so the round is refused and absent,
  and nothing acknowledged was at risk: reads go on and, once the disk keeps
  writes again, rounds are taken and kept. A stop whose last sync fails
  exits 1 with the line of the failure."""

import http.client
import json
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import lanes, mining  # noqa: E402
from zeldtest.node import RpcError, Skip, Suite, check, check_eq, scaled, wait_until  # noqa: E402
from zeldtest.sync_faults import SyncFault  # noqa: E402

STORE_FAILURE = -22
SYNC_FAILED_REASON = "Failed to sync database: Input/output error"
UNCONFIRMED = ("the %s was written, but the disk did not confirm it (" + SYNC_FAILED_REASON +
               "): it may or may not be there after the restart, and the node stops")
SYNC_FAILED = UNCONFIRMED % "round"
REFUSED_AFTER = "the node could not store the round: " + SYNC_FAILED_REASON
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


def check_refused(e, what, text=SYNC_FAILED):
    check_eq(e.code, STORE_FAILURE, "%s: the error code" % what)
    check_eq(e.message, text, "%s: the error's text" % what)


def rounds_of(c):
    """The rounds of c's chain above block 0 as get_zeld_round gives them, with the heights and ids of their blocks."""
    out = []
    height, prev = 1, header_id(c, 0)
    tip = c.json("/get_height")["height"]
    while height < tip:
        r = c.rpc("get_zeld_round", {"start_height": height, "previous_block": prev})
        ids = {h: header_id(c, h) for h in range(height, r["next_height"])}
        out.append({"round": {"blocks": r["blocks"], "transactions": r.get("transactions", [])}, "ids": ids})
        height, prev = r["next_height"], r["last_block"]
    return out


def wait_stopped(node, what):
    """The exit code of a node that stops on its own, and its log of this run."""
    code = node.proc.wait(scaled(60))
    node.proc = None
    log = node.log_text()[node.log_offset:]
    check_eq(log.rstrip().splitlines()[-1].split("\t")[-1], "Node stopped.", "%s: the last line" % what)
    return code, log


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
        self.ids = set()
        wait_until("the publisher to take the subscription",
                   lambda: "Client subscribed to 1 chain topic(s)" in node.log_text()[node.log_offset:], 30, 0.05)

    def drain(self, wanted):
        """Reads messages until every block of `wanted` (height: id) was heard, or none comes for a while; then
        what follows them, once the node is gone. Every id heard goes to `ids`."""
        while any(self.heard.get(h) != block for h, block in wanted.items()):
            if not self._read(scaled(20)):
                break
        while self._read(scaled(2)):
            pass

    def _read(self, seconds):
        if not self.sock.poll(int(seconds * 1000)):
            return False
        body = json.loads(self.sock.recv().decode().split(":", 1)[1])
        for k, block in enumerate(body["ids"]):
            self.heard[body["first_height"] + k] = block
            self.ids.add(block)
        return True

    def check_told(self, acked, what, unacked=None):
        """Heard every acknowledged block (height: id) and nothing else: none of the blocks of `unacked`
        (height: id), and, when it is not given, nothing above the acknowledged ones."""
        # The genesis block is never published: waiting for it would only end at the quiet limit.
        published = {h: block for h, block in acked.items() if h > 0}
        self.drain(published)
        missed = sorted(h for h, block in published.items() if self.heard.get(h) != block)
        check_eq(missed, [], "%s: acknowledged blocks the subscriber never heard of" % what)
        if unacked is None:
            told = sorted(h for h in self.heard if h > max(acked))
        else:
            told = sorted(h for h, block in unacked.items() if block in self.ids)
        check_eq(told, [], "%s: heights of the write whose sync failed that the subscriber heard of" % what)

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
        # Until the node is gone (it may be gone before the first), a job, which only reads, is
        # served, and its round is refused with the store's reason.
        for _ in range(2):
            try:
                j = mining.job(c, address, 7)
                if j.get("status") != "OK":
                    break  # the node is stopping
                answer = c.rpc("submit_zeld_mining_round", mining.submission(j, 7, lanes.solve_job(j)))
                raise AssertionError("%s: a round after a failed sync was answered %r" % (what, answer.get("status")))
            except RpcError as e:
                check_refused(e, what + ", a job or round after the failed sync", REFUSED_AFTER)
            except (OSError, http.client.HTTPException):
                break

        code, log = wait_stopped(node, what)
        check_eq(code, 1, "%s: the exit code of the node that stopped for the failed sync" % what)
        check("Error syncing blockchain db: Failed to sync database: Input/output error-- shutting down now" in log,
              "%s: the line of the failed sync" % what)
        check("The store could not be synced to the disk" in log, "%s: the store's line" % what)
        sub.check_told(acked, what)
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


def unconfirmed_change_from_another_node(suite, kind):
    """A round imported from another node, or a branch adopted from it, whose sync fails (fast, once)."""
    if suite.opts.zmq != "ON":
        raise Skip("this build has no ZeroMQ interface")
    what = "fast, failing once, %s" % ("an imported round" if kind == "import" else "an adopted branch")
    address = mining.wallet_address(suite.need_wallet())
    source = suite.node("source-" + kind)
    source.start()
    s = source.client()
    for mask in (7, 7, 7):
        mining.mine_round(s, address, mask)
    rounds = rounds_of(s)
    source.stop()

    fault = SyncFault(os.path.join(suite.workdir, "fault-" + kind))
    node = suite.node("sync-" + kind, zmq_pub=True,
                      extra_args=["--db-sync-mode", "fast", "--log-level", "0,net.zmq:DEBUG"])
    node.extra_env = fault.env("once")
    node.start()
    c = node.client()
    sub = Subscriber(node)
    try:
        acked = {0: header_id(c, 0)}
        if kind == "import":
            for r in rounds[:-1]:
                check_eq(c.rpc("import_zeld_round", r["round"])["status"], "OK", what + ": an import before the fault")
                acked.update(r["ids"])
            unacked = rounds[-1]["ids"]
            method, params, change = "import_zeld_round", rounds[-1]["round"], "round"
        else:
            acknowledge(acked, submit(c, address, 3))
            unacked = {}
            for r in rounds:
                unacked.update(r["ids"])
            params = {"expected_tip": acked[max(acked)], "candidate_tip": unacked[max(unacked)],
                      "rounds": [r["round"] for r in rounds]}
            method, change = "adopt_zeld_branch", "branch"

        fault.arm()
        try:
            answer = c.rpc(method, params)
            raise AssertionError("%s whose sync failed was answered %r" % (what, answer.get("status")))
        except RpcError as e:
            check_refused(e, what, UNCONFIRMED % change)
        check(fault.failures(), "%s: the preloaded library failed no sync" % what)
        code, _ = wait_stopped(node, what)
        check_eq(code, 1, "%s: the exit code" % what)
        sub.check_told(acked, what, unacked)
    finally:
        sub.close()

    # Written but not confirmed: after the restart the node serves either the chain it acknowledged or the change.
    fault.disarm()
    node.extra_env = {}
    node.start()
    c = node.client()
    tip = c.json("/get_height")["height"] - 1
    served = {h: header_id(c, h) for h in range(tip + 1)}
    below = {h: block for h, block in acked.items() if h < min(unacked)}
    as_acked = tip == max(acked) and all(served[h] == block for h, block in acked.items())
    as_changed = tip == max(unacked) and all(served[h] == block
                                             for h, block in list(below.items()) + list(unacked.items()))
    check(as_acked or as_changed,
          "%s, restarted: tip %d is neither the acknowledged chain nor the change" % (what, tip))
    node.stop()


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


def safe_stop_whose_last_sync_fails(suite):
    what = "safe, the stop's last sync failing"
    fault = SyncFault(os.path.join(suite.workdir, "fault-safe-stop"))
    node = suite.node("sync-safe-stop", extra_args=["--db-sync-mode", "safe"])
    node.extra_env = fault.env("always")
    address = mining.wallet_address(suite.need_wallet())
    node.start()
    c = node.client()
    acked = {0: header_id(c, 0)}
    acknowledge(acked, submit(c, address))
    fault.arm()
    node.proc.send_signal(signal.SIGTERM)
    code, log = wait_stopped(node, what)
    check(fault.failures(), "%s: the preloaded library failed no sync" % what)
    check_eq(code, 1, "%s: the exit code" % what)
    check("Error closing blockchain db: " + SYNC_FAILED_REASON in log, "%s: the line of the failed sync" % what)
    fault.disarm()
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


def fast_import(suite):
    unconfirmed_change_from_another_node(suite, "import")


def fast_branch(suite):
    unconfirmed_change_from_another_node(suite, "branch")


if __name__ == "__main__":
    Suite().run(fast_once, fast_always, fastest_once, fastest_always, fast_import, fast_branch, safe_once, safe_always,
                safe_stop_whose_last_sync_fails)
