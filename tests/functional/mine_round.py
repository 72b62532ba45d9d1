#!/usr/bin/env python3
"""Mines HTP rounds against a running node as an outside miner does:
  python3 tests/functional/mine_round.py --address ADDRESS [--rpc-port 32881] [--rounds 1] [--mask 7]
A fresh chain takes a two-lane round (--mask 3) or a three-lane one (7)."""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import lanes, mining  # noqa: E402
from zeldtest.node import Client  # noqa: E402


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--address", required=True, help="payout address of every lane")
    p.add_argument("--rpc-port", type=int, default=32881)
    p.add_argument("--rounds", type=int, default=1)
    p.add_argument("--mask", type=int, default=7, choices=(3, 5, 6, 7))
    a = p.parse_args()
    c = Client(a.rpc_port)
    for _ in range(a.rounds):
        job = mining.job(c, a.address, a.mask)
        answer = c.rpc("submit_zeld_mining_round", mining.submission(job, a.mask, lanes.solve_job(job)))
        print("round up to height %d: %s" % (answer["height"], " ".join(answer["blocks"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
