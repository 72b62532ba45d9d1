#!/usr/bin/env python3
"""A store tampered with from outside, each answered with an error and one
clear line, never with "OK" or a hang:

- the data directory removed under a running node: every round is refused
  with "the store file was removed", said once in the log; mining jobs, which
  only read, are served, and so are the other reads;
- the directory's lock file removed and a second node started on the same
  store: the second is refused with the "in use by another node" line and
  exit 1, and the first goes on untouched;
- a FIFO or a folder in place of data.mdb: the start ends with exit 1 and one
  line naming the file."""

import os
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import lanes, mining  # noqa: E402
from zeldtest.node import LOG_NAME, RpcError, Suite, check, check_eq, scaled  # noqa: E402
from zeldtest.startup import run_to_exit  # noqa: E402

STORE_FAILURE = -22
REMOVED = "the store file was removed"
LOCK_NAME = "zeld-htp-regtest.lock"


def header_id(c, height):
    return c.rpc("get_block_header_by_height", {"height": height})["block_header"]["hash"]


def solved(c, address, mask=7):
    j = mining.job(c, address, mask)
    return mining.submission(j, mask, lanes.solve_job(j))


def removed_data_dir(suite):
    node = suite.node("removed")
    address = mining.wallet_address(suite.need_wallet())
    node.start()
    c = node.client()
    mining.mine_round(c, address, 3)
    height = c.json("/get_height")["height"]
    # The node goes on writing its log into the removed file: read through a descriptor held from before.
    log = open(node.log_path, encoding="utf-8", errors="replace")
    try:
        shutil.rmtree(node.data_dir)
        # The first job is built afresh on the removed store (the round before moved the tip), the
        # others come from the template cache; each is served, as a job only reads.
        for k in range(3):
            submission = solved(c, address)
            try:
                answer = c.rpc("submit_zeld_mining_round", submission)
                raise AssertionError("write %d into the removed store was answered %r" % (k, answer.get("status")))
            except RpcError as e:
                check_eq(e.code, STORE_FAILURE, "round %d's error code" % k)
                check_eq(e.message, "the node could not store the round: " + REMOVED, "round %d's answer" % k)
        check_eq(c.json("/get_info")["status"], "OK", "get_info on the removed store")
        check_eq(c.json("/get_height")["height"], height, "the height on the removed store")
        node.proc.send_signal(signal.SIGTERM)
        code = node.proc.wait(scaled(60))
        node.proc = None
        text = log.read()
    finally:
        log.close()
    check_eq(code, 0, "exit code of the stop on a removed store")
    line = "The store file %s was removed while the node ran: the store takes no more writes" % \
        os.path.join(node.data_dir, "lmdb", "data.mdb")
    check_eq(text.count(line), 1, "lines saying the store file was removed")
    check("Node stopped." in text, "the stop's line")


def second_node(suite):
    first = suite.node("first")
    address = mining.wallet_address(suite.need_wallet())
    first.start()
    c = first.client()
    r = mining.mine_round(c, address, 7)
    os.remove(os.path.join(first.data_dir, LOCK_NAME))

    second = suite.node("second")
    second.data_dir = first.data_dir
    code, console, err = run_to_exit(second, timeout=scaled(60), apart=True)
    check_eq(code, 1, "exit code of a second node on the same store")
    lines = [line for line in err.splitlines() if "is in use by another node" in line]
    check_eq((len(lines), len(err.splitlines())), (1, 1), "the second node's line on standard error in %r" % err)
    check(("Data directory %s is in use by another node" % first.data_dir) in lines[0], "the line: %r" % lines[0])

    # The first goes on as if nothing happened.
    r2 = mining.mine_round(c, address, 7)
    first.stop()
    check("MDB_BAD_RSLOT" not in first.log_text(), "the first node's reader slots were touched")
    first.start()
    c = first.client()
    for h, block in zip(range(r["first_height"], r["first_height"] + 3), r["ids"]):
        check_eq(header_id(c, h), block, "block %d after the second node's attempt" % h)
    check_eq(header_id(c, r2["first_height"]), r2["ids"][0], "the round taken after the attempt")
    first.stop()


def not_a_file(suite):
    cases = [("a FIFO", os.mkfifo), ("a folder", os.mkdir)]
    for what, make in cases:
        node = suite.node("not-a-file-" + what.split()[-1].lower())
        os.makedirs(os.path.join(node.data_dir, "lmdb"))
        path = os.path.join(node.data_dir, "lmdb", "data.mdb")
        make(path)
        try:
            code, console, err = run_to_exit(node, timeout=scaled(60), apart=True)
        except subprocess.TimeoutExpired:
            raise AssertionError("%s in place of data.mdb: the start did not end" % what)
        check_eq(code, 1, "%s: exit code" % what)
        lines = [line for line in err.splitlines() if path in line]
        check_eq((len(lines), len(err.splitlines())), (1, 1),
                 "%s: one line on standard error naming the file in %r" % (what, err))
        check("The store file %s is not a regular file" % path in lines[0], "%s: the line %r" % (what, lines[0]))
        # Refused before the log is made.
        check(not os.path.exists(os.path.join(node.data_dir, LOG_NAME)), "%s: no log made" % what)


if __name__ == "__main__":
    Suite().run(not_a_file, second_node, removed_data_dir)
