#!/usr/bin/env python3
"""The test wallet's spend without a node: a ring of coinbases paying the
fixed account, a transaction that signs and verifies, the same key image for
the same output, and the requests it must refuse."""

import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import mining  # noqa: E402
from zeldtest.node import Suite, check, check_eq, scaled  # noqa: E402

RING = 16
REAL = 5  # global index of the spent output: coinbase i has global index i


def run_wallet(suite, args, request=None):
    return subprocess.run([suite.need_wallet()] + args, input=None if request is None else json.dumps(request),
                          capture_output=True, text=True, timeout=scaled(60))


def ring(suite):
    suite.coinbases = []
    for height in range(1, RING + 1):
        r = run_wallet(suite, ["coinbase", str(height)])
        check_eq(r.returncode, 0, "coinbase %d: %s" % (height, r.stderr))
        suite.coinbases.append(json.loads(r.stdout))


def request(suite, **change):
    real = suite.coinbases[REAL]
    req = {
        "tx": real["tx"], "output_index": 0, "global_index": REAL, "real_mask": real["mask"],
        "decoys": [{"index": i, "key": c["key"], "mask": c["mask"]} for i, c in enumerate(suite.coinbases) if i != REAL],
        "destination": mining.wallet_address(suite.need_wallet()), "fee_per_byte": 20000, "quantization_mask": 10000,
    }
    req.update(change)
    return req


def spends(suite):
    first = run_wallet(suite, ["spend"], request(suite))
    check_eq(first.returncode, 0, "spend: %s" % first.stderr[-500:])
    a = json.loads(first.stdout)
    blob = bytes.fromhex(a["tx_blob"])
    check_eq(blob[0], 2, "transaction version")
    check_eq(a["fee"] % 10000, 0, "fee quantized")
    check(a["fee"] >= 20000 * len(blob), "fee covers the size: %d for %d bytes" % (a["fee"], len(blob)))
    second = json.loads(run_wallet(suite, ["spend"], request(suite)).stdout)
    check_eq(second["key_image"], a["key_image"], "key image of the same output")
    check(second["tx_hash"] != a["tx_hash"], "a fresh transaction key per spend")
    other = run_wallet(suite, ["spend"], request(suite, tx=suite.coinbases[7]["tx"], global_index=7,
                                                 real_mask=suite.coinbases[7]["mask"],
                                                 decoys=[{"index": i, "key": c["key"], "mask": c["mask"]}
                                                         for i, c in enumerate(suite.coinbases) if i != 7]))
    check_eq(other.returncode, 0, "spend of another output: %s" % other.stderr[-300:])
    check(json.loads(other.stdout)["key_image"] != a["key_image"], "another output, another key image")


def refusals(suite):
    decoys = request(suite)["decoys"]
    cases = [
        ("decoy is the spent output", {"decoys": decoys[:-1] + [dict(decoys[-1], index=REAL)]}),
        ("decoys out of order", {"decoys": decoys[::-1]}),
        ("wrong commitment of the spent output", {"real_mask": suite.coinbases[0]["key"]}),
        ("output index past the end", {"output_index": 1}),
        ("bad destination", {"destination": "not-an-address"}),
        ("fee above the amount", {"fee_per_byte": 10 ** 15}),
    ]
    for name, change in cases:
        r = run_wallet(suite, ["spend"], request(suite, **change))
        check(r.returncode != 0, name + ": accepted")
        check_eq(r.stdout, "", name + ": printed a transaction")


if __name__ == "__main__":
    Suite().run(ring, spends, refusals)
