#!/usr/bin/env python3
"""Mines HTP rounds against a running node as an outside miner does:
  python3 tests/functional/mine_round.py --address ADDRESS [--rpc-port 32881] [--rounds 1] [--mask 7]
A fresh chain takes a two-lane round (--mask 3) or a three-lane one (7); a
two-lane round's proofs must come at least 180 s after the last round's time."""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import lanes, mining  # noqa: E402
from zeldtest.node import Client, RpcError  # noqa: E402

TWO_LANE_DISTANCE = 180  # seconds from the last round's time to a two-lane round's proofs
NO_TEMPLATE = -7


def refusal_line(client, mask, error):
    """One line for a refused job or round: for a two-lane round too soon
    after the last one, how long to wait."""
    if error.code == NO_TEMPLATE and mask != 7:
        last = client.rpc("get_last_block_header")["block_header"]["timestamp"]
        wait = int(last + TWO_LANE_DISTANCE - time.time()) + 1
        if wait > 0:
            return ("mine_round: a two-lane round (--mask %d) comes at least %d s after the last round: "
                    "wait %d s, or mine a three-lane round (--mask 7)" % (mask, TWO_LANE_DISTANCE, wait))
    return "mine_round: the node refused: %s (%s)" % (error.message, error.code)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--address", required=True, help="payout address of every lane")
    p.add_argument("--rpc-port", type=int, default=32881)
    p.add_argument("--rounds", type=int, default=1)
    p.add_argument("--mask", type=int, default=7, choices=(3, 5, 6, 7))
    a = p.parse_args()
    c = Client(a.rpc_port)
    for _ in range(a.rounds):
        try:
            job = mining.job(c, a.address, a.mask)
            answer = c.rpc("submit_zeld_mining_round", mining.submission(job, a.mask, lanes.solve_job(job)))
        except RpcError as e:
            print(refusal_line(c, a.mask, e), file=sys.stderr)
            return 1
        print("round up to height %d: %s" % (answer["height"], " ".join(answer["blocks"])), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
