#!/usr/bin/env python3
"""A node with real spends killed (SIGKILL) at every commit of its store
during a branch switch, a round's submission and a pop: a preloaded library
kills the process before the Nth write transaction it commits once armed,
and each step starts again from a copy of the data directory taken before
the change, N = 1, 2, ... until the change answers without being killed.
After each restart the chain is whole rounds at the old top or the new one,
and every transaction of the blocks that moved is in the chain or in the
pool (/get_transactions: a block height or in_pool), or its output is spent
by the chain it is left on (a spend the new branch replaced).

The switch: the node mines a round with four spends; a second node mines a
heavier branch of two rounds from the same parent carrying the first spend
and another spend of the fourth's output. The node adopts that branch: the
first spend stays in the chain, the second and third go back to the pool,
the fourth is dropped. Then the node mines the second and third into a
round, and pops that round again."""

import os
import shutil
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from test_restart import walk_rounds  # noqa: E402
from zeldtest import lanes, mining, spending  # noqa: E402
from zeldtest.clock import Clock  # noqa: E402
from zeldtest.node import Suite, check, check_eq, scaled  # noqa: E402
from zeldtest.preload import armed_beside_clock  # noqa: E402

MATURITY_ROUNDS = 26  # three-lane rounds: the coinbases of heights 1 to 4 unlock, with decoys for their rings
ROUND_SPACING = 200  # seconds the clock moves on before each job
MAX_STEPS = 40  # a change that commits more often than this is not one change

KILL_SOURCE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <lmdb.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

/* While the arming file exists, each write transaction is counted as it is
   committed; the one whose count reaches the number in the file kills the
   process before it commits. A write transaction runs alone in the store. */
static MDB_txn* writer;
static long counted;

int mdb_txn_begin(MDB_env* env, MDB_txn* parent, unsigned int flags, MDB_txn** txn) {
  static int (*real)(MDB_env*, MDB_txn*, unsigned int, MDB_txn**) = NULL;
  if (real == NULL) real = (int (*)(MDB_env*, MDB_txn*, unsigned int, MDB_txn**))dlsym(RTLD_NEXT, "mdb_txn_begin");
  int rc = real(env, parent, flags, txn);
  if (rc == 0 && parent == NULL && !(flags & MDB_RDONLY)) __atomic_store_n(&writer, *txn, __ATOMIC_SEQ_CST);
  return rc;
}

void mdb_txn_abort(MDB_txn* txn) {
  static void (*real)(MDB_txn*) = NULL;
  if (real == NULL) real = (void (*)(MDB_txn*))dlsym(RTLD_NEXT, "mdb_txn_abort");
  MDB_txn* mine = txn;
  __atomic_compare_exchange_n(&writer, &mine, NULL, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  real(txn);
}

int mdb_txn_commit(MDB_txn* txn) {
  static int (*real)(MDB_txn*) = NULL;
  if (real == NULL) real = (int (*)(MDB_txn*))dlsym(RTLD_NEXT, "mdb_txn_commit");
  MDB_txn* mine = txn;
  if (__atomic_compare_exchange_n(&writer, &mine, NULL, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    const char* arm = getenv("ZELD_KILL_ARM");
    FILE* f = arm != NULL ? fopen(arm, "r") : NULL;
    if (f != NULL) {
      long n = 0;
      if (fscanf(f, "%ld", &n) == 1 && ++counted >= n) raise(SIGKILL);
      fclose(f);
    }
  }
  return real(txn);
}
"""


def mine(suite, c):
    suite.clock.advance(ROUND_SPACING)
    return mining.mine_round(c, suite.address, 7)


def send(c, tx, what):
    answer = c.json("/send_raw_transaction", {"tx_as_hex": tx["tx_blob"]})
    check_eq(answer.get("status"), "OK", "sending %s: %r" % (what, answer))


def setup(suite):
    suite.clock = Clock(os.path.join(suite.workdir, "clock"))
    env, suite.arm = armed_beside_clock(suite.clock, os.path.join(suite.workdir, "kill"), "kill_at_commit",
                                        KILL_SOURCE, "kill-at-commit")
    env["ZELD_KILL_ARM"] = suite.arm
    suite.n = suite.node("killed")
    suite.n.extra_env.update(env)
    c, s = mining.beside_a_source(suite, suite.n, MATURITY_ROUNDS, ROUND_SPACING)

    wallet = suite.need_wallet()
    requests = [spending.spend_request(c, suite.address, height) for height in range(1, 5)]
    suite.spends = [spending.signed_spend(wallet, r) for r in requests]
    suite.rival = spending.signed_spend(wallet, requests[3])  # the fourth's output, spent again
    check_eq(suite.rival["key_image"], suite.spends[3]["key_image"], "the rival's key image")
    for k, tx in enumerate(suite.spends):
        send(c, tx, "spend %d" % k)
    for tx, what in ((suite.spends[0], "the first spend"), (suite.rival, "the rival")):
        send(s, tx, what + " to the source")

    suite.fork = c.json("/get_height")["height"]
    r = mine(suite, c)
    carried = c.rpc("get_block", {"height": r["first_height"] + 2}).get("tx_hashes", [])
    check_eq(sorted(carried), sorted(t["tx_hash"] for t in suite.spends), "the round the switch pops")
    for _ in range(2):
        mine(suite, s)
    check_eq(sorted(s.rpc("get_block", {"height": suite.fork + 2}).get("tx_hashes", [])),
             sorted([suite.spends[0]["tx_hash"], suite.rival["tx_hash"]]), "the branch's first round")
    suite.branch = mining.rounds_from(s, suite.fork)
    suite.branch_top = s.json("/get_height")["hash"]
    suite.s.stop()


def placed(c, txs, what):
    """Each of `txs` in the chain or in the pool, or its output spent by the chain."""
    answer = c.json("/get_transactions", {"txs_hashes": [t["tx_hash"] for t in txs]})
    check_eq(answer.get("status"), "OK", "%s: /get_transactions" % what)
    found = {t["tx_hash"]: t for t in answer.get("txs", [])}
    for t in txs:
        got = found.get(t["tx_hash"])
        if got is not None:
            check(got["in_pool"] or got.get("block_height", 0) > 0, "%s: %s is nowhere: %r" % (what, t["tx_hash"], got))
            continue
        spent = c.json("/is_key_image_spent", {"key_images": [t["key_image"]]})["spent_status"]
        check(spent == [1], "%s: %s is in neither the chain nor the pool, and the chain has not spent its output "
                            "(key image status %r)" % (what, t["tx_hash"], spent))


def every_commit(suite, name, change, judge):
    """Runs `change` on a copy of the node's data directory, killed before its
    Nth commit, for N = 1, 2, ...; after each kill and once it answers,
    `judge(client, what, answered)` checks the restarted node. Returns the
    number of commits the change made."""
    node = suite.n
    node.stop()
    before = os.path.join(suite.workdir, name.replace(" ", "_") + "_before")
    shutil.copytree(node.data_dir, before)
    for n in range(1, MAX_STEPS + 1):
        shutil.rmtree(node.data_dir)
        shutil.copytree(before, node.data_dir)
        node.start()
        with open(suite.arm, "w") as f:
            f.write(str(n))
        answered = False
        try:
            answered = change(node.client())
        except Exception:
            pass  # the connection dies with the node
        os.remove(suite.arm)
        what = "%s, step %d" % (name, n)
        if answered:
            # A commit after the answer (the pool's relay, say) may have read the arming file before it went.
            node.proc.send_signal(signal.SIGTERM)
        code = node.proc.wait(scaled(60))
        check(code == -9 or (answered and code == 0), "%s: the node ended with %d" % (what, code))
        node.kill()
        node.start()
        c = node.client()
        walk_rounds(c)
        judge(c, what, answered)
        if answered:
            print("%s: %d commits, a kill before each" % (name, n - 1), flush=True)
            check(n > 1, "%s committed nothing" % name)
            return n - 1
        node.stop()
    raise AssertionError("%s: still committing after %d steps" % (name, MAX_STEPS))


def switch(suite):
    old_top = suite.n.client().json("/get_height")["hash"]

    def adopt(c):
        return c.rpc("adopt_zeld_branch", {"expected_tip": old_top, "candidate_tip": suite.branch_top,
                                           "rounds": suite.branch}).get("status") == "OK"

    def judge(c, what, answered):
        top = c.json("/get_height")["hash"]
        check(top in (old_top, suite.branch_top), "%s: the top %s is neither the old nor the new one" % (what, top))
        check(not answered or top == suite.branch_top, "%s: answered, at the old top" % what)
        # The rival's output is the fourth spend's: on the old chain it is spent too.
        placed(c, suite.spends + [suite.rival], what)

    every_commit(suite, "the switch", adopt, judge)
    pool = suite.n.client().json("/get_transaction_pool").get("transactions", [])
    check_eq(sorted(t["id_hash"] for t in pool), sorted(t["tx_hash"] for t in suite.spends[1:3]),
             "the pool after the switch")


def block_add(suite):
    c = suite.n.client()
    tip = c.json("/get_height")
    suite.clock.advance(ROUND_SPACING)
    job = mining.job(c, suite.address, 7)
    submission = mining.submission(job, 7, lanes.solve_job(job))
    mined = suite.spends[1:3]

    def submit(c):
        return c.rpc("submit_zeld_mining_round", submission).get("status") == "OK"

    def judge(c, what, answered):
        height = c.json("/get_height")["height"]
        check(height in (tip["height"], tip["height"] + 3), "%s: height %d" % (what, height))
        parent = c.rpc("get_block_header_by_height", {"height": tip["height"] - 1})["block_header"]["hash"]
        check_eq(parent, tip["hash"], "%s: the round's parent" % what)
        check(not answered or height == tip["height"] + 3, "%s: answered, without the round" % what)
        placed(c, mined, what)

    every_commit(suite, "the round", submit, judge)
    got = suite.n.client().json("/get_transactions", {"txs_hashes": [t["tx_hash"] for t in mined]})["txs"]
    check(all(not t["in_pool"] and t["block_height"] > 0 for t in got), "the round's spends are mined")


def pop(suite):
    c = suite.n.client()
    tip = c.json("/get_height")
    parent = c.rpc("get_block_header_by_height", {"height": tip["height"] - 4})["block_header"]["hash"]
    popped = suite.spends[1:3]

    def pop_round(c):
        return c.json("/pop_blocks", {"nblocks": 3}).get("status") == "OK"

    def judge(c, what, answered):
        top = c.json("/get_height")["hash"]
        check(top in (tip["hash"], parent), "%s: the top %s is neither the old nor the new one" % (what, top))
        check(not answered or top == parent, "%s: answered, with the round" % what)
        placed(c, popped, what)

    every_commit(suite, "the pop", pop_round, judge)
    got = suite.n.client().json("/get_transactions", {"txs_hashes": [t["tx_hash"] for t in popped]})["txs"]
    check(all(t["in_pool"] for t in got), "the popped spends are back in the pool")


if __name__ == "__main__":
    Suite().run(setup, switch, block_add, pop)
