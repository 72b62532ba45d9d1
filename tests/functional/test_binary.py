#!/usr/bin/env python3
"""The binary portable-storage endpoints against the JSON answers for the same chain."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import mining  # noqa: E402
from zeldtest.node import Suite, check, check_eq  # noqa: E402


def output_key(vout):
    target = vout["target"]
    for kind in ("tagged_key", "to_tagged_key", "key", "to_key"):
        if kind in target:
            v = target[kind]
            return v["key"] if isinstance(v, dict) else v
    raise AssertionError("no output key in %r" % target)


def setup(suite):
    node = suite.node().start()
    suite.c = node.client()
    address = mining.wallet_address(suite.need_wallet())
    mining.mine_round(suite.c, address, 3)
    mining.mine_round(suite.c, address, 7)
    suite.height = suite.c.json("/get_height")["height"]
    check_eq(suite.height, 6, "height after two rounds")
    suite.headers = [suite.c.rpc("get_block_header_by_height", {"height": h})["block_header"]["hash"]
                     for h in range(suite.height)]


def hashes_and_blocks(suite):
    c = suite.c
    genesis = bytes.fromhex(suite.genesis())
    got = c.binary("/get_hashes.bin", {"block_ids": genesis, "start_height": 0})
    check_eq(got.get("status"), b"OK", "/get_hashes.bin status")
    ids = got["m_block_ids"]
    check_eq(len(ids) % 32, 0, "id list length")
    check_eq([ids[i:i + 32].hex() for i in range(0, len(ids), 32)], suite.headers, "ids from the genesis block")
    check_eq(got["current_height"], suite.height, "current height")

    blocks = c.binary("/get_blocks.bin", {"block_ids": genesis, "start_height": 0, "prune": False})
    check_eq(blocks.get("status"), b"OK", "/get_blocks.bin status")
    check_eq(len(blocks["blocks"]), suite.height, "every block from the genesis block")
    for h, entry in enumerate(blocks["blocks"]):
        want = c.rpc("get_block", {"height": h})
        check_eq(entry["block"].hex(), want["blob"], "blob of block %d" % h)


def outputs(suite):
    c = suite.c
    block = c.rpc("get_block", {"height": 1})
    miner_tx = block["miner_tx_hash"]
    vouts = json.loads(block["json"])["miner_tx"]["vout"]
    got = c.binary("/get_o_indexes.bin", {"txid": bytes.fromhex(miner_tx)})
    check_eq(got.get("status"), b"OK", "/get_o_indexes.bin status")
    indexes = got["o_indexes"]
    check_eq(len(indexes), len(vouts), "one global index per coinbase output")

    outs = c.binary("/get_outs.bin", {"outputs": [{"amount": 0, "index": i} for i in indexes], "get_txid": True})
    check_eq(outs.get("status"), b"OK", "/get_outs.bin status")
    check_eq(len(outs["outs"]), len(indexes), "one answer per output")
    for vout, out in zip(vouts, outs["outs"]):
        check_eq(out["key"].hex(), output_key(vout), "output key")
        check_eq(out["txid"].hex(), miner_tx, "output transaction")
        check_eq(out["height"], 1, "output height")
        check(not out["unlocked"], "a fresh coinbase output is still locked")

    status, _ = c.raw("POST", "/get_outs.bin", b"", {"Content-Type": "application/octet-stream"})
    check_eq(status, 400, "empty body")
    status, _ = c.raw("POST", "/get_blocks.bin", b"", {"Content-Type": "application/octet-stream"})
    check_eq(status, 400, "empty body to /get_blocks.bin")


if __name__ == "__main__":
    Suite().run(setup, hashes_and_blocks, outputs)
