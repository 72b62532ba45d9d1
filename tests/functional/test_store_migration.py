#!/usr/bin/env python3
"""A chain store left in the layout of schema version 4 is converted when the
node starts on it: the start-up log says so and the chain reads back as it
was written."""

import ctypes
import os
import signal
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import mining, store_faults  # noqa: E402
from zeldtest.node import Suite, check, check_eq  # noqa: E402

MDB_INTEGERKEY, MDB_DUPSORT, MDB_DUPFIXED, MDB_CREATE = 0x08, 0x04, 0x10, 0x40000
MDB_NEXT = 8
MdbVal, val, rc = store_faults.MdbVal, store_faults.val, store_faults.rc


def downgrade_to_version_4(folder):
    """Rewrites block_info in its 88-byte version-4 layout and stores version 4."""
    def downgrade(lib, txn):
        dbi = ctypes.c_uint()
        rc(lib.mdb_dbi_open(txn, b"block_info", 0, ctypes.byref(dbi)), "open block_info")
        cur = ctypes.c_void_p()
        rc(lib.mdb_cursor_open(txn, dbi, ctypes.byref(cur)), "cursor")
        k, v = MdbVal(), MdbVal()
        records = []
        while lib.mdb_cursor_get(cur, ctypes.byref(k), ctypes.byref(v), MDB_NEXT) == 0:
            records.append(ctypes.string_at(v.mv_data, v.mv_size))
        lib.mdb_cursor_close(cur)
        check(records and all(len(r) == 96 for r in records), "96-byte block_info records")
        rc(lib.mdb_drop(txn, dbi, 1), "drop block_info")
        rc(lib.mdb_dbi_open(txn, b"block_info", MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED | MDB_CREATE,
                            ctypes.byref(dbi)), "create block_info")
        zero, zero_buf = val(struct.pack("<Q", 0))
        # Few blocks: byte order of the little-endian heights is height order.
        for r in records:
            height, timestamp, coins, weight, diff_low, diff_high = struct.unpack_from("<6Q", r)
            check_eq(diff_high, 0, "high half of a small cumulative difficulty")
            old = struct.pack("<5Q", height, timestamp, coins, weight, diff_low) + r[48:80] + r[80:96]
            ov, ov_buf = val(old)
            rc(lib.mdb_put(txn, dbi, ctypes.byref(zero), ctypes.byref(ov), 0), "put block_info")
        props = ctypes.c_uint()
        rc(lib.mdb_dbi_open(txn, b"properties", 0, ctypes.byref(props)), "open properties")
        key, key_buf = val(b"version\0")
        four, four_buf = val(struct.pack("<I", 4))
        rc(lib.mdb_put(txn, props, ctypes.byref(key), ctypes.byref(four), 0), "put version")
    store_faults.transaction(folder, downgrade)


def headers(c):
    return [c.rpc("get_block_header_by_height", {"height": h})["block_header"]
            for h in range(c.json("/get_height")["height"])]


def converted_on_start(suite):
    node = suite.node().start()
    c = node.client()
    mining.mine_round(c, mining.wallet_address(suite.need_wallet()), 3)
    before = headers(c)
    check(len(before) >= 3, "a genesis block and a mined round")
    node.stop(signal.SIGTERM)

    downgrade_to_version_4(os.path.join(node.data_dir, "lmdb"))
    with open(node.stdout_path, "rb") as f:
        console_offset = len(f.read())
    node.start()
    log = node.log_text()[node.log_offset:]
    check("Migrating blockchain from DB version 4 to 5 - this may take a while:" in log,
          "the conversion's start-up line in the log")
    check("Converting the chain store from schema version 4 to 5" in log, "the conversion's versions in the log")
    # The store is converted, not refused: no fatal line in the log or on the console.
    with open(node.stdout_path, "rb") as f:
        console = f.read()[console_offset:].decode("utf-8", errors="replace")
    for where, text in (("log", log), ("console", console)):
        fatal = [line for line in text.splitlines() if "\tFATAL\t" in line or "needs to be converted" in line]
        check_eq(fatal, [], "fatal lines on the %s of the converting start" % where)
    check_eq(headers(node.client()), before, "block headers after the conversion")
    node.stop(signal.SIGTERM)

    # Converted once: the next start has nothing to convert.
    node.start()
    check("Migrating blockchain" not in node.log_text()[node.log_offset:], "no conversion on the next start")
    node.stop(signal.SIGTERM)


if __name__ == "__main__":
    Suite().run(converted_on_start)
