#!/usr/bin/env python3
"""The machine as the fault: a store on a full disk in each sync mode, a log
file on a full disk, and a stored block whose bytes were altered on disk.

- full store disk (safe, fast, fastest): every round that cannot be stored is
  answered with the store's error, never as a refusal, and is gone after a
  restart; reads go on; with room again rounds are taken; nothing
  acknowledged is lost.
- full log disk: the first lines of the log stay on disk, no more than one
  rolled file is empty, and the console says once that the log cannot be
  written and once that it can again.
- a damaged block: served as an error naming its height, never as "OK"; the
  next start refuses with exit 1 and a line that says so."""

import glob
import http.client
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from test_restart import walk_rounds  # noqa: E402
from zeldtest import lanes, mining  # noqa: E402
from zeldtest.node import Node, RpcError, check, check_eq, scaled, wait_until  # noqa: E402
from zeldtest.small_fs import SmallFs, need_root  # noqa: E402

STORE_FAILURE = -22
NOT_STORED = "the node could not store the round: "
MAX_TRIES = 60  # rounds offered to a nearly full disk before it must have refused one


def header_id(c, height):
    return c.rpc("get_block_header_by_height", {"height": height})["block_header"]["hash"]


def acknowledge(acked, answer):
    first = answer["height"] - len(answer["blocks"]) + 1
    for k, block in enumerate(answer["blocks"]):
        acked[first + k] = block


def check_acknowledged(c, acked, what):
    tip = c.json("/get_height")["height"]
    check_eq(tip, max(acked) + 1, "%s: the tip after the acknowledged rounds" % what)
    for h in sorted(acked):
        check_eq(header_id(c, h), acked[h], "%s: acknowledged block at %d" % (what, h))


def submit(c, address):
    j = mining.job(c, address, 7)
    return c.rpc("submit_zeld_mining_round", mining.submission(j, 7, lanes.solve_job(j)))


def died(node, mode):
    """Raises when the node has ended: a full disk must never end it."""
    try:
        code = node.proc.wait(scaled(10))
    except subprocess.TimeoutExpired:
        return
    how = ("signal %s" % signal.Signals(-code).name) if code < 0 else ("exit %d" % code)
    raise AssertionError("%s: the node died on the full disk (%s)" % (mode, how))


def full_store_disk(suite, mode):
    need_root()
    node = suite.node("store-" + mode, extra_args=["--db-sync-mode", mode])
    address = mining.wallet_address(suite.need_wallet())
    with SmallFs(os.path.join(node.data_dir, "lmdb"), 1 << 20) as fs:
        node.start()
        c = node.client()
        acked = {0: header_id(c, 0)}
        r = mining.mine_round(c, address, 3)
        for k, block in enumerate(r["ids"]):
            acked[r["first_height"] + k] = block
        acknowledge(acked, submit(c, address))

        fs.fill(leave=48 << 10)
        refused, reasons = 0, set()
        for _ in range(MAX_TRIES):
            try:
                acknowledge(acked, submit(c, address))
            except (OSError, http.client.HTTPException):
                died(node, mode)
                raise
            except RpcError as e:
                check_eq(e.code, STORE_FAILURE, "%s: the answer to a round the full disk cannot take" % mode)
                # The store's own reason: ENOSPC, or EIO where the store's write came out short.
                check(e.message.startswith(NOT_STORED) and
                      ("No space left on device" in e.message or "Input/output error" in e.message),
                      "%s: the store's reason: %r" % (mode, e.message))
                reasons.add(e.message[len(NOT_STORED):])
                refused += 1
                if refused == 3:
                    break
        check(refused == 3, "%s: %d rounds offered and the full disk never refused one" % (mode, MAX_TRIES))
        # Reads go on while nothing can be written.
        check_eq(c.json("/get_info")["status"], "OK", "%s: get_info on a full disk" % mode)
        check_acknowledged(c, acked, mode + ", full")
        log = node.log_text()[node.log_offset:]
        check("rejected by consensus" not in log and "validation:" not in log,
              "%s: a store failure was logged as a refusal" % mode)

        # Room again: the next round goes in, and a restart finds every acknowledged one and nothing else.
        fs.unfill()
        acknowledge(acked, submit(c, address))
        node.stop()
        node.start()
        c = node.client()
        check_acknowledged(c, acked, mode + ", restarted")
        walk_rounds(c)
        acknowledge(acked, submit(c, address))
        node.stop()
    print("%s: %d rounds refused for the full disk (%s), %d blocks acknowledged and kept" %
          (mode, refused, "; ".join(sorted(reasons)), len(acked)), flush=True)


def full_disk_safe(suite):
    full_store_disk(suite, "safe")


def full_disk_fast(suite):
    full_store_disk(suite, "fast")


def full_disk_fastest(suite):
    full_store_disk(suite, "fastest")


class LogNode(Node):
    """A node whose log file is set apart from its data directory."""

    def __init__(self, exe, workdir, name, log_file, extra_args):
        super().__init__(exe, workdir, name, extra_args=["--log-file", log_file] + extra_args)
        self.log_file = log_file

    @property
    def log_path(self):
        return self.log_file


def stdout_text(node):
    with open(node.stdout_path, encoding="utf-8", errors="replace") as f:
        return f.read()


def full_log_disk(suite):
    need_root()
    root = os.path.join(suite.workdir, "log-disk")
    log_dir = os.path.join(root, "logs")
    log_file = os.path.join(log_dir, "node.log")
    node = LogNode(suite.need_node(), suite.workdir, "log-disk", log_file,
                   ["--log-level", "1", "--max-log-files", "5"])
    suite.nodes.append(node)
    address = mining.wallet_address(suite.need_wallet())
    with SmallFs(log_dir, 1 << 20) as fs:
        node.start()
        c = node.client()
        mining.mine_round(c, address, 3)
        with open(log_file, encoding="utf-8", errors="replace") as f:
            first_lines = f.read(4096).splitlines()[:5]
        check(len(first_lines) == 5, "the log's first lines: %r" % first_lines)

        fs.fill(leave=0)
        cannot = "The log file %s cannot be written" % log_file
        # Busy on a full log disk: rounds and calls, each of them log lines that cannot be written.
        deadline = time.monotonic() + scaled(4)
        while time.monotonic() < deadline:
            acknowledged = submit(c, address)
            check_eq(acknowledged["status"], "OK", "a round while the log disk is full")
            for _ in range(20):
                c.json("/get_info")
        check(node.proc.poll() is None, "the node died on the full log disk")
        rolled = glob.glob(log_file + "-*")
        heads = []
        for path in [log_file] + rolled:
            with open(path, encoding="utf-8", errors="replace") as f:
                heads.append(f.read(4096).splitlines()[:5])
        check(first_lines in heads, "the log's first lines are on disk at the end (files: %d)" % len(heads))
        empty = [p for p in rolled if os.path.getsize(p) == 0]
        check(len(empty) <= 1, "%d rolled log files, %d of them empty" % (len(rolled), len(empty)))
        wait_until("the console's word on the log file", lambda: cannot in stdout_text(node), scaled(30))

        # Room again: the log takes lines again, and the stop's own line reaches it.
        fs.unfill()
        again = "The log file %s can be written again" % log_file
        wait_until("the log file to take lines again", lambda: (c.json("/get_info"), again in stdout_text(node))[1],
                   scaled(30))
        node.stop()
        console = stdout_text(node)
        check_eq(console.count(cannot), 1, "console lines saying the log file cannot be written")
        check_eq(console.count(again), 1, "console lines saying the log file can be written again")
    print("log disk: first lines kept, %d rolled files; the console said:" % len(rolled), flush=True)
    for line in console.splitlines():
        if cannot in line or again in line:
            print("  " + line, flush=True)


def find_blob(data, blob):
    """Every place of the blob in the file: pages the store copied on write keep old copies, and
    only the page in use counts, so all of them are altered alike."""
    found, at = [], data.find(blob)
    while at >= 0:
        found.append(at)
        at = data.find(blob, at + 1)
    check(found, "the stored blob of the block was not found in data.mdb")
    return found


def flip(path, offset, count):
    with open(path, "r+b") as f:
        f.seek(offset)
        old = f.read(count)
        f.seek(offset)
        f.write(bytes(b ^ 0x5A for b in old))
    return old


def damaged_block(suite):
    node = suite.node("damaged")
    address = mining.wallet_address(suite.need_wallet())
    node.start()
    c = node.client()
    mining.mine_round(c, address, 3)
    for _ in range(6):
        mining.mine_round(c, address, 7)
    height = 3  # below the top blocks a start checks, so the running node reads it only when asked
    block = c.rpc("get_block", {"height": height})
    check_eq(block["status"], "OK", "get_block before the damage")
    blob = bytes.fromhex(block["blob"])
    store = os.path.join(node.data_dir, "lmdb", "data.mdb")
    with open(store, "rb") as f:
        offsets = [at + len(blob) - 12 for at in find_blob(f.read(), blob)]
    # The tail of the stored blob, as a bad sector would alter it; the node's map sees the file's bytes.
    for offset in offsets:
        flip(store, offset, 8)

    damaged = "The store is damaged: the block at height %d does not match its stored id %s" % (height, block["block_header"]["hash"])
    for params in ({"height": height}, {"hash": block["block_header"]["hash"]}):
        try:
            answer = c.rpc("get_block", params)
            raise AssertionError("a damaged block was served: %r" % answer.get("status"))
        except RpcError as e:
            check_eq(e.message, damaged, "the answer for the damaged block (%r)" % params)
    check(damaged in node.log_text()[node.log_offset:], "the damage is in the log")
    check_eq(c.rpc("get_block", {"height": height + 1})["status"], "OK", "the block above the damaged one")
    node.stop()

    # A start reads the damaged block with the ones it checks and stops.
    offset_before = len(node.log_text())
    with open(node.stdout_path, "ab") as out, open(node.stderr_path, "ab") as err:
        proc = subprocess.run(node.args(), env=node.env(), stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                              timeout=scaled(120))
    check_eq(proc.returncode, 1, "exit code of a start on a damaged store")
    check("Refusing to start on a damaged blockchain store: " + damaged in node.log_text()[offset_before:],
          "the start's line on the damaged store")

    for offset in offsets:
        flip(store, offset, 8)  # mended
    node.start()
    check_eq(node.client().rpc("get_block", {"height": height})["blob"], block["blob"], "the mended block")
    node.stop()


if __name__ == "__main__":
    from zeldtest.node import Suite
    Suite().run(damaged_block, full_log_disk, full_disk_safe, full_disk_fast, full_disk_fastest)
