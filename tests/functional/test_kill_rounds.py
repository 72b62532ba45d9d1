#!/usr/bin/env python3
"""A node killed with SIGKILL at a random moment of a round's submission, ten
times: each restart finds the chain in whole rounds and every round it
acknowledged before the kill."""

import os
import random
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from test_restart import walk_rounds  # noqa: E402
from zeldtest import lanes, mining  # noqa: E402
from zeldtest.node import Suite, check, check_eq, scaled  # noqa: E402

KILLS = 10


def kills(suite):
    seed = int(os.environ.get("ZELD_KILL_SEED", time.time_ns() % 1000000))
    print("seed %d (ZELD_KILL_SEED repeats it)" % seed, flush=True)
    rng = random.Random(seed)
    node = suite.node().start()
    address = mining.wallet_address(suite.need_wallet())
    c = node.client()
    acknowledged = {}  # height -> block id, from the answers the node gave
    first = mining.mine_round(c, address, 3)
    for h, block in zip(range(first["first_height"], first["first_height"] + 2), first["ids"]):
        acknowledged[h] = block

    # How long one submission takes here, so that the kills fall inside one.
    j = mining.job(c, address, 7)
    proofs = lanes.solve_job(j)
    t0 = time.monotonic()
    answer = c.rpc("submit_zeld_mining_round", mining.submission(j, 7, proofs))
    span = max(time.monotonic() - t0, 0.005)
    for k, block in enumerate(answer["blocks"]):
        acknowledged[answer["height"] - len(answer["blocks"]) + 1 + k] = block

    for n in range(KILLS):
        j = mining.job(c, address, 7)
        proofs = lanes.solve_job(j)
        answers = []

        def submit():
            try:
                answers.append(c.rpc("submit_zeld_mining_round", mining.submission(j, 7, proofs)))
            except Exception:
                pass  # the connection dies with the node

        t = threading.Thread(target=submit, daemon=True)
        t.start()
        time.sleep(rng.uniform(0, span * 3))  # pacing: the kill lands at a different point of the round each time
        node.kill()
        t.join(scaled(30))
        check(not t.is_alive(), "the submission still waits after the kill")
        for a in answers:
            for k, block in enumerate(a["blocks"]):
                acknowledged[a["height"] - len(a["blocks"]) + 1 + k] = block
        node.start()
        c = node.client()
        walk_rounds(c)
        tip = c.json("/get_height")["height"]
        for h in sorted(acknowledged):
            check(h < tip, "kill %d: acknowledged block at %d is past the tip %d" % (n, h, tip))
            got = c.rpc("get_block_header_by_height", {"height": h})["block_header"]["hash"]
            check_eq(got, acknowledged[h], "kill %d: acknowledged block at %d" % (n, h))
        # one more acknowledged round before the next kill
        r = mining.mine_round(c, address, 7)
        for h, block in zip(range(r["first_height"], r["first_height"] + 3), r["ids"]):
            acknowledged[h] = block
    print("%d kills; %d acknowledged blocks all found" % (KILLS, len(acknowledged)), flush=True)
    node.stop()


if __name__ == "__main__":
    Suite().run(kills)
