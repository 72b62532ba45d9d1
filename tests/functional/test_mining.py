#!/usr/bin/env python3
"""Mining as an outside miner: the first job's targets, a two-lane round on
the genesis block, three-lane rounds, and the refusals that keep the chain
unchanged."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import lanes, mining  # noqa: E402
from zeldtest.node import Suite, check, check_eq  # noqa: E402

LANE01_TARGET = "3fffff" + "0" * 58
LANE2_TARGET = "3" + "f" * 63


def holiday(timestamp):
    """Whether the UTC day of `timestamp` has a target reduction: 2 November,
    25 December, 6 January, Easter Sunday."""
    t = time.gmtime(timestamp)
    if (t.tm_mon, t.tm_mday) in ((11, 2), (12, 25), (1, 6)):
        return True
    y = t.tm_year
    a, b, c = y % 19, y // 100, y % 100
    d, e = b // 4, b % 4
    f = (b + 8) // 25
    g = (b - f + 1) // 3
    h = (19 * a + b - d - g + 15) % 30
    i, k = c // 4, c % 4
    l_ = (32 + 2 * e + 2 * i - h - k) % 7
    m = (a + 11 * h + 22 * l_) // 451
    month = (h + l_ - 7 * m + 114) // 31
    day = (h + l_ - 7 * m + 114) % 31 + 1
    return (t.tm_mon, t.tm_mday) == (month, day)


def first_job(suite):
    node = suite.node().start()
    suite.main = node
    suite.c = node.client()
    suite.address = mining.wallet_address(suite.need_wallet())
    j = mining.job(suite.c, suite.address, 7)
    check_eq(j["anchor"], suite.genesis(), "the first round builds on the genesis block")
    check_eq(j["seed_hash"], suite.genesis(), "RandomX seed")
    if holiday(j["timestamp"]):
        print("job day has a holiday reduction: initial targets not checked")
    else:
        check_eq([m["target"] for m in j["members"]], [LANE01_TARGET, LANE01_TARGET, LANE2_TARGET], "first targets")


def rounds(suite):
    c = suite.c
    first = mining.mine_round(c, suite.address, 3)
    check_eq(first["first_height"], 1, "the two-lane round sits on the genesis block")
    header = c.rpc("get_block_header_by_height", {"height": 2})["block_header"]
    check_eq(header["hash"], first["ids"][1], "stored id of the second member")
    for _ in range(2):
        r = mining.mine_round(c, suite.address, 7)
        check_eq(c.rpc("get_last_block_header")["block_header"]["hash"], r["ids"][-1], "tip is the last member")


def refusals(suite):
    c = suite.c
    height = c.json("/get_height")["height"]
    top = c.json("/get_info")["top_block_hash"]

    # Two lanes right after a round: refused at the job or at the submission.
    try:
        j2 = mining.job(c, suite.address, 3)
    except mining.RpcError as e:
        check_eq(e.code, -7, "two-lane job after a round")
    else:
        proofs = lanes.solve_job(j2)
        mining.expect_rpc_error(lambda: c.rpc("submit_zeld_mining_round", mining.submission(j2, 3, proofs)), -7,
                                "two-lane round after a round")
    check_eq(c.json("/get_height")["height"], height, "height after the two-lane refusal")

    # A proof changed by one bit: the first bit whose change breaks the lane's proof.
    j = mining.job(c, suite.address, 7)
    proofs = lanes.solve_job(j)
    parent, seed = bytes.fromhex(j["anchor"]), bytes.fromhex(j["seed_hash"])
    for member, m in enumerate(j["members"]):
        target, commitment = int(m["target"], 16), bytes.fromhex(m["commitment"])
        extra = int.from_bytes(bytes.fromhex(proofs[member]["extra_nonce"]), "little")
        for bit in range(32):
            nonce = proofs[member]["nonce"] ^ (1 << bit)
            if not lanes.meets_target(lanes.proof_hash(m["lane"], j["timestamp"], nonce, extra, target, parent,
                                                       commitment, seed), target):
                break
        else:
            raise AssertionError("no single-bit change breaks the lane %d proof" % m["lane"])
        broken = [dict(p) for p in proofs]
        broken[member]["nonce"] = nonce
        mining.expect_rpc_error(lambda: c.rpc("submit_zeld_mining_round", mining.submission(j, 7, broken)), -7,
                                "lane %d proof changed by one bit" % m["lane"])
        check_eq(c.json("/get_height")["height"], height, "height after a bad lane %d proof" % m["lane"])
    check_eq(c.json("/get_info")["top_block_hash"], top, "tip after the refusals")

    # The good proofs of the same job still go through, then the job is stale.
    answer = c.rpc("submit_zeld_mining_round", mining.submission(j, 7, proofs))
    check_eq(answer["height"], height + 2, "the untouched job after the refusals")
    mining.mine_round(c, suite.address, 7)
    after = c.json("/get_height")["height"]
    mining.expect_rpc_error(lambda: c.rpc("submit_zeld_mining_round", mining.submission(j, 7, proofs)), -7,
                            "a stale job")
    check_eq(c.json("/get_height")["height"], after, "height after the stale job")


if __name__ == "__main__":
    Suite().run(first_job, rounds, refusals)
