#!/usr/bin/env python3
"""Mined rounds survive a clean stop, and a node killed in the middle of a
submission reopens with whole rounds only."""

import os
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import lanes, mining  # noqa: E402
from zeldtest.node import Suite, check, check_eq, scaled  # noqa: E402


def walk_rounds(c):
    """Every round from height 1 to the tip; returns the ids of the blocks by height."""
    tip = c.json("/get_height")["height"]
    height = 1
    previous = c.rpc("get_block_header_by_height", {"height": 0})["block_header"]["hash"]
    while height < tip:
        r = c.rpc("get_zeld_round", {"start_height": height, "previous_block": previous})
        count = len(r["blocks"])
        check(count in (2, 3), "round at %d has %d blocks" % (height, count))
        check_eq(r["next_height"], height + count, "next height of the round at %d" % height)
        last = c.rpc("get_block_header_by_height", {"height": height + count - 1})["block_header"]["hash"]
        check_eq(r["last_block"], last, "last block of the round at %d" % height)
        height, previous = height + count, last
    check_eq(height, tip, "the rounds end at the tip")


def ids(c):
    return [c.rpc("get_block_header_by_height", {"height": h})["block_header"]["hash"]
            for h in range(c.json("/get_height")["height"])]


def clean_restart(suite):
    node = suite.node().start()
    suite.n = node
    suite.address = mining.wallet_address(suite.need_wallet())
    c = node.client()
    mining.mine_round(c, suite.address, 3)
    for _ in range(3):
        mining.mine_round(c, suite.address, 7)
    before = ids(c)
    pool = c.json("/get_transaction_pool").get("transactions", [])
    node.stop(signal.SIGTERM)
    node.start()
    c = node.client()
    check_eq(ids(c), before, "block ids after a restart")
    check_eq(c.json("/get_transaction_pool").get("transactions", []), pool, "pool after a restart")
    walk_rounds(c)


def killed_mid_submission(suite):
    node = suite.n
    c = node.client()
    before = c.json("/get_height")["height"]
    for delay in (0.0, 0.005, 0.02):
        j = mining.job(c, suite.address, 7)
        proofs = lanes.solve_job(j)
        done = threading.Event()

        def submit():
            try:
                c.rpc("submit_zeld_mining_round", mining.submission(j, 7, proofs))
            except Exception:
                pass  # the connection dies with the node
            done.set()

        t = threading.Thread(target=submit, daemon=True)
        t.start()
        time.sleep(delay)  # pacing: the kill lands at a different point of the submission each time
        node.kill()
        t.join(scaled(30))
        node.start()
        c = node.client()
        height = c.json("/get_height")["height"]
        check(height in (before, before + 3), "height %d after a kill, %d before" % (height, before))
        walk_rounds(c)
        before = height
    node.stop(signal.SIGTERM)


if __name__ == "__main__":
    Suite().run(clean_restart, killed_mid_submission)
