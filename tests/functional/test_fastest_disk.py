#!/usr/bin/env python3
"""--db-sync-mode fastest writes through a map of the store: the map's blocks
are allocated as the store grows, not for the whole map at once.

- an empty chain costs a small file on the disk, during the run and after it;
- on a full disk, the write that needs the store to grow past its first
  allocation is refused with the disk's error (never SIGBUS), reads go on,
  mining jobs among them, and with room again rounds are taken and kept."""

import http.client
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import lanes, mining  # noqa: E402
from zeldtest.node import RpcError, Suite, check, check_eq, scaled  # noqa: E402
from zeldtest.small_fs import SmallFs, need_root  # noqa: E402

MIB = 1 << 20
SMALL = 32 * MIB  # an empty chain's file on the disk stays below this (the whole map is 1 GiB)
STORE_FAILURE = -22
MAX_ROUNDS = 60  # rounds offered to the full disk before the store must have needed more blocks
FALLBACK = "writing through the file instead"


def on_disk(path):
    return os.stat(path).st_blocks * 512


def store_file(node):
    return os.path.join(node.data_dir, "lmdb", "data.mdb")


def submit(c, address):
    j = mining.job(c, address, 7)
    return c.rpc("submit_zeld_mining_round", mining.submission(j, 7, lanes.solve_job(j)))


def console(node):
    with open(node.stdout_path, errors="replace") as f:
        return f.read()


def empty_chain_size(suite):
    node = suite.node("empty", extra_args=["--db-sync-mode", "fastest"])
    node.start()
    running = on_disk(store_file(node))
    node.stop()
    stopped = on_disk(store_file(node))
    check(FALLBACK not in console(node), "the store wrote through its map")
    print("an empty chain in fastest mode: %d kB on the disk running, %d kB stopped; the file is %d MiB" %
          (running // 1024, stopped // 1024, os.path.getsize(store_file(node)) // MIB), flush=True)
    check(running < SMALL, "an empty chain takes %d kB on the disk while the node runs" % (running // 1024))
    check(stopped < SMALL, "an empty chain takes %d kB on the disk after the stop" % (stopped // 1024))


def full_disk_after_growth(suite):
    need_root()
    node = suite.node("grown", extra_args=["--db-sync-mode", "fastest"])
    address = mining.wallet_address(suite.need_wallet())
    with SmallFs(os.path.join(node.data_dir, "lmdb"), 24 * MIB) as fs:
        node.start()
        c = node.client()
        check(FALLBACK not in console(node), "the store writes through its map")
        first = on_disk(store_file(node))
        acked = {0: c.rpc("get_block_header_by_height", {"height": 0})["block_header"]["hash"]}

        def take(answer):
            check_eq(answer["status"], "OK", "a round's status")
            base = answer["height"] - len(answer["blocks"]) + 1
            for k, block in enumerate(answer["blocks"]):
                acked[base + k] = block

        # The disk full from here: the rounds it still takes fit in the first allocation, and the
        # first write that needs the store to grow past it is refused.
        fs.fill(leave=0)
        refused, rounds = None, 0
        for rounds in range(MAX_ROUNDS):
            try:
                # A job only reads: the full disk never refuses one.
                j = mining.job(c, address, 7)
                take(c.rpc("submit_zeld_mining_round", mining.submission(j, 7, lanes.solve_job(j))))
            except (OSError, http.client.HTTPException):
                code = node.proc.wait(scaled(10))
                raise AssertionError("the node died on the full disk (%d)" % code)
            except RpcError as e:
                check_eq(e.code, STORE_FAILURE, "the error code on the full disk (%r)" % e.message)
                check(e.message.startswith("the node could not store the round: "),
                      "the round's answer: %r" % e.message)
                check(e.message.endswith("No space left on device"), "the disk's error: %r" % e.message)
                refused = e
                break
        check_eq(mining.job(c, address, 7)["status"], "OK", "a job on the full disk")
        check(refused is not None, "%d rounds offered and the full disk refused none" % MAX_ROUNDS)
        check(node.proc.poll() is None, "the node ended on the full disk")
        check_eq(c.json("/get_info")["status"], "OK", "get_info on the full disk")
        check_eq(c.json("/get_height")["height"], max(acked) + 1, "the height on the full disk")

        fs.unfill()
        take(submit(c, address))
        grown = on_disk(store_file(node))
        check(grown > first, "the store grew past its first allocation with room again")
        node.stop()
        node.start()
        c = node.client()
        for h in sorted(acked):
            check_eq(c.rpc("get_block_header_by_height", {"height": h})["block_header"]["hash"], acked[h],
                     "acknowledged block %d after the restart" % h)
        node.stop()
    print("fastest: first allocation %d kB, %d rounds taken on the full disk, then %d %r; %d kB with room again" %
          (first // 1024, rounds, refused.code, refused.message, grown // 1024), flush=True)


if __name__ == "__main__":
    Suite().run(empty_chain_size, full_disk_after_growth)
