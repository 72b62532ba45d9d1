#!/usr/bin/env python3
"""The suite's own miner and codecs against known answers, before any node
relies on them: lane layouts and proof hashes byte for byte, RandomX through
the system library against the node's own hashing, Keccak, the storage
codec and the genesis id."""

import os
import random
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import codec, lanes  # noqa: E402
from zeldtest.node import Suite, check, check_eq, scaled  # noqa: E402

PARENT = bytes(range(0x00, 0x20))
COMMITMENT = bytes(range(0x20, 0x40))
SEED = bytes(range(0x40, 0x60))
# Known answers of the node's own hashing.
KECCAK_136_A = "a6c4d403279fe3e0af03729caada8374b5ca54d8065329a3ebcaeb4b60aa386e"
MAIN_GENESIS_ID = "699935a24cc576ea28fce38dfe5bd2ad3dc3ca6454d75be6d0dacb7d55326ddb"


def compact_form(_):
    table = [
        (1, 0x01010000), (0x80, 0x02008000), (1 << 254, 0x20400000),
        (1 << 192, 0x19010000), (0x7FFFFF, 0x037FFFFF), (0x800000, 0x04008000),
    ]
    for value, c in table:
        check_eq(lanes.compact_target(value), c, "compact of %x" % value)
        check_eq(lanes.decode_compact(c), value, "decode of %08x" % c)
    check_eq(lanes.decode_compact(0x01810000), 1, "the sign bit is ignored")
    # The first job's lane 0 and 1 target: 2^254 - 2^232.
    t = lanes.decode_compact(0x203FFFFF)
    check_eq(t, (1 << 254) - (1 << 232), "initial sha256d/scrypt target")
    check_eq("%064x" % t, "3fffff" + "0" * 58, "target text")


def lane_layouts(_):
    proof_time, nonce, extra = 1700000000, 0x01020304, 0x1122334455667788
    want = bytes([1, 0, 0, 0, 1]) + bytes(32)
    want += bytes([0xFF, 0xFF, 0xFF, 0xFF, 0x38, 0x04]) + b"ZELD" + bytes([0x20]) + COMMITMENT
    want += bytes([0x08, 0x00, 0xF1, 0x53, 0x65, 0, 0, 0, 0])
    want += bytes([0x08, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11])
    want += bytes([0xFF, 0xFF, 0xFF, 0xFF, 0x01]) + bytes(8) + bytes([0x01, 0x51, 0, 0, 0, 0])
    check_eq(lanes.lane_coinbase(proof_time, extra, COMMITMENT).hex(), want.hex(), "lane coinbase")

    t = lanes.decode_compact(0x203FFFFF)
    for lane in (0, 1):
        h = lanes.lane_header(lane, proof_time, nonce, extra, t, PARENT, COMMITMENT)
        check_eq(h[:4], bytes([lane, 0, 0, 0x20]), "lane %d version" % lane)
        check_eq(h[4:36], PARENT[::-1], "lane %d parent reversed" % lane)
        check_eq(h[68:].hex(), "00f15365ffff3f2004030201", "lane %d time, bits, nonce" % lane)

    far = lanes.randomx_blob(1 << 35, 7, PARENT, COMMITMENT)
    want_rx = bytes([0x0C, 0x0C, 0x80, 0x80, 0x80, 0x80, 0x00]) + PARENT + bytes([7, 0, 0, 0]) + COMMITMENT
    want_rx += bytes([0, 0, 0, 0, 8, 0, 0, 0])
    check_eq(far.hex(), want_rx.hex(), "RandomX blob of a far time")
    check_eq(lanes.randomx_blob(proof_time, nonce, PARENT, COMMITMENT)[2:7].hex(), "80e2cfaa06", "time varint")


def ours_vs_node(suite, lane, proof_time, nonce, extra_nonce, target, parent, commitment, seed):
    """Empty when the suite's proof hash equals the node's own, else both."""
    ours = lanes.proof_hash(lane, proof_time, nonce, extra_nonce, target, parent, commitment, seed).hex()
    args = [suite.need_wallet(), "proof-hash", str(lane), str(proof_time), str(nonce), str(extra_nonce),
            "%x" % target, parent.hex(), commitment.hex(), seed.hex()]
    node_side = subprocess.run(args, capture_output=True, text=True, timeout=scaled(120), check=True).stdout.strip()
    return "" if ours == node_side else "suite %s, node %s" % (ours, node_side)


def fixed_vectors(suite):
    t = lanes.decode_compact(0x203FFFFF)
    h0 = lanes.lane_header(0, 1700000000, 0, 0, t, PARENT, COMMITMENT)
    check_eq(h0[36:68].hex(), "826076c8710a428d78c36faa715c00b586e6d9f2fcb9472d90c51a8fef3dd0c7", "lane txid")
    want = {
        0: "6a409e8cf71966ae0ce197db19eef6ccdaafee0c40692f19f7bf50f308a27a4e",
        1: "6cf011a74b00c9e2fe56504e25fe84e576a21d9ec2550e7a029445e09a613938",
    }
    for lane, hex_hash in want.items():
        got = lanes.proof_hash(lane, 1700000000, 0, 0, t, PARENT, COMMITMENT, SEED)
        check_eq(got.hex(), hex_hash, "lane %d proof hash" % lane)

    check_eq(ours_vs_node(suite, 2, 1700000000, 0, 0, t, PARENT, COMMITMENT, SEED), "", "RandomX lane")
    blob = lanes.randomx_blob(1700000000, 0, PARENT, COMMITMENT)
    check_eq(lanes.proof_hash(2, 1700000000, 0, 0, t, PARENT, COMMITMENT, SEED), lanes.randomx().hash(SEED, blob),
             "lane 2 hashes the RandomX blob")
    check(lanes.randomx().hash(bytes(range(0x41, 0x61)), blob) != lanes.randomx().hash(SEED, blob),
          "the seed changes the RandomX hash")

    # Lanes 0 and 1 on varied inputs: times above 32 bits, large nonces and extra nonces, targets of every size.
    rng = random.Random(20261217)
    for lane in (0, 1):
        for target in (t, (1 << 200) + 12345, 0x00FFFF << 208, 0x7FFFFF, (1 << 256) - 1):
            args = (lane, rng.getrandbits(40), rng.getrandbits(32), rng.getrandbits(64), target,
                    rng.randbytes(32), rng.randbytes(32), SEED)
            check_eq(ours_vs_node(suite, *args), "", "lane %d, target %x" % (lane, target))

    # The solver stops at a nonce that meets the target.
    hard = (1 << 252) - 1
    for lane in (0, 1, 2):
        n = lanes.solve(lane, 1700000000, hard, PARENT, COMMITMENT, SEED, 0 if lane == 2 else 1, 0, 2000)
        check(n is not None, "lane %d solvable at 2^-4" % lane)
        hit = lanes.proof_hash(lane, 1700000000, n, 0 if lane == 2 else 1, hard, PARENT, COMMITMENT, SEED)
        check(lanes.meets_target(hit, hard), "lane %d solution meets the target" % lane)
    check(lanes.meets_target(bytes(31) + b"\x40", 1 << 254), "2^254 meets 2^254")
    check(not lanes.meets_target(b"\x01" + bytes(30) + b"\x40", 1 << 254), "little-endian read")


def keccak_and_storage(suite):
    check_eq(codec.keccak256(b"").hex(), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470",
             "Keccak-256 of nothing")
    check_eq(codec.keccak256(b"abc").hex(), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45",
             "Keccak-256 of abc")
    # Across the 136-byte rate boundary.
    # Two blocks of input: the padding lands in a block of its own.
    check_eq(codec.keccak256(b"a" * 136).hex(), KECCAK_136_A, "Keccak-256 across the rate")

    # A hand-made storage blob: {"a": uint32 5, "s": "hi", "v": [1, 2] as uint64, "o": {"b": true}}.
    fixture = bytes.fromhex("0111010101010201" "01" "10" "0161" "06" "05000000" "0173" "0a" "08" "6869"
                            "0176" "85" "08" "0100000000000000" "0200000000000000" "016f" "0c" "04" "0162" "0b" "01")
    want = {"a": 5, "s": b"hi", "v": [1, 2], "o": {"b": True}}
    check_eq(codec.ps_loads(fixture), want, "storage read")
    check_eq(codec.ps_dumps({"a": codec.Typed(codec.T_UINT32, 5), "s": b"hi", "v": [1, 2], "o": {"b": True}}),
             fixture, "storage write")
    big = {"n": 1 << 40, "blob": bytes(300), "list": [{"k": 1}, {"k": 2}], "neg": -3}
    check_eq(codec.ps_loads(codec.ps_dumps(big)), big, "storage round trip with long varints")
    for broken in (fixture[:-1], fixture + b"\x00", b"\x01\x11\x01\x01\x01\x01\x02\x02\x01\x00"):
        try:
            codec.ps_loads(broken)
        except ValueError:
            continue
        raise AssertionError("broken storage read: %s" % broken.hex())

    check_eq(codec.varint(300), b"\xac\x02", "varint")
    check_eq(codec.read_varint(b"\xac\x02", 0), (300, 2), "varint read")


def genesis(suite):
    tx_hex, nonce = codec.main_genesis(os.path.join(suite.opts.source, "src", "cryptonote_basic",
                                                    "cryptonote_config.h"))
    check_eq(nonce, 328003, "main genesis nonce")
    gid = codec.genesis_id(tx_hex, nonce)
    check_eq(gid, MAIN_GENESIS_ID, "main genesis id")
    check(gid != codec.genesis_id(tx_hex, nonce + 1), "the nonce is in the id")
    print("genesis id %s" % gid)
    # The solver's proof encoding: extra nonce 1 is 01 and fourteen zeros.
    check_eq(struct.pack("<Q", 1).hex(), "01" + "0" * 14, "extra nonce text")


if __name__ == "__main__":
    Suite().run(compact_form, lane_layouts, fixed_vectors, keccak_and_storage, genesis)
