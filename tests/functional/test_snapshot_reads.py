#!/usr/bin/env python3
"""Every read transaction the node's store starts begins 3 ms late (a
preloaded library delays mdb_txn_begin of a read-only transaction and
mdb_txn_renew, as a slow disk does), so that a write lands between two reads
of one answer, while a writer pops the last round (/pop_blocks) and imports
it back, again and again. Beside it every call whose answer the node builds
from more than one read of its store loops, over HTTP JSON, JSON-RPC, the
binary calls, ZMQ and the console: each asks for the popped round's data, or
for older data whose answer still depends on the top.

The node has two chains here, with the round and without it. Before the
loops start, each call is asked once on each of them with nothing moving;
every answer under the writes must then be one of those two answers of that
call: a chain's answer, or the refusal the chain without the round gives
(a popped transaction reported missed, a block that does not exist).
Between two writes every call answers at least once; the verdict counts
writes, not seconds."""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import mining, reads  # noqa: E402
from zeldtest.clock import Clock  # noqa: E402
from zeldtest.node import Suite, check, check_eq  # noqa: E402
from zeldtest.reads import HARD_FORK_KEYS, INFO_KEYS, MINER_DATA_KEYS, TEMPLATE_KEYS, only, without  # noqa: E402

ROUNDS = 3  # three-lane rounds: the chain is the genesis block and nine more
ROUND_BLOCKS = 3
CYCLES = 30  # pops and imports of the last round
CONSOLE_EVERY = 4  # writes between two answers of each console command
DELAY_US = 3000  # the start of every read transaction, while armed
ROUND_SPACING = 200  # seconds the clock moves on before each job
PACE = 0.001  # seconds each caller rests between calls, so that the writer's thread gets the interpreter


def build_readers(suite):
    node, top = suite.n, suite.top
    env = dict(os.environ, HOME=node.home)
    call = reads.Caller(node, env)
    genesis = suite.genesis()
    last = [top["coinbase"][h] for h in range(top["height"] - ROUND_BLOCKS, top["height"])]
    older = [top["coinbase"][1], top["coinbase"][2]]
    top_height = top["height"] - 1
    kept = top_height - ROUND_BLOCKS  # the highest block both chains have
    top_hash = top["ids"][top_height]
    outs = suite.outputs  # global indexes of the outputs of the last and the first coinbase
    address = suite.address
    whole = lambda a: a  # noqa: E731
    table = [
        ("/get_transactions", call.json("/get_transactions", {"txs_hashes": last + older}), whole),
        ("/get_transactions split", call.json("/get_transactions", {"txs_hashes": last + older, "split": True,
                                                                    "decode_as_json": True}), whole),
        ("/get_height", call.json("/get_height", {}), whole),
        ("/get_info", call.json("/get_info", {}), only(INFO_KEYS)),
        ("get_info", call.rpc("get_info", {}), only(INFO_KEYS)),
        ("get_block_count", call.rpc("get_block_count", {}), whole),
        ("get_last_block_header", call.rpc("get_last_block_header", {}), whole),
        ("get_block_header_by_height top", call.rpc("get_block_header_by_height", {"height": top_height}), whole),
        ("get_block_header_by_height kept", call.rpc("get_block_header_by_height", {"height": kept}), whole),
        ("get_block_header_by_hash top", call.rpc("get_block_header_by_hash", {"hash": top_hash}), whole),
        ("get_block_header_by_hash first", call.rpc("get_block_header_by_hash", {"hash": top["ids"][1]}), whole),
        ("get_block_headers_range whole", call.rpc("get_block_headers_range", {"start_height": 0,
                                                                              "end_height": top_height}), whole),
        ("get_block_headers_range kept", call.rpc("get_block_headers_range", {"start_height": 0,
                                                                             "end_height": kept}), whole),
        ("get_block top", call.rpc("get_block", {"height": top_height}), whole),
        ("get_block by hash", call.rpc("get_block", {"hash": top_hash}), whole),
        ("get_block kept", call.rpc("get_block", {"height": kept}), whole),
        ("getblockhash top", call.rpc("on_get_block_hash", [top_height]), whole),
        ("getblockhash kept", call.rpc("on_get_block_hash", [kept]), whole),
        ("get_coinbase_tx_sum", call.rpc("get_coinbase_tx_sum", {"height": 0, "count": top["height"]}), whole),
        ("get_output_histogram", call.rpc("get_output_histogram", {"amounts": [0]}), whole),
        ("get_output_distribution", call.rpc("get_output_distribution", {"amounts": [0], "from_height": 0,
                                                                         "cumulative": True}), whole),
        ("get_fee_estimate", call.rpc("get_fee_estimate", {}), whole),
        ("hard_fork_info", call.rpc("hard_fork_info", {}), only(HARD_FORK_KEYS)),
        ("get_miner_data", call.rpc("get_miner_data", {}), only(MINER_DATA_KEYS)),
        ("get_block_template", call.rpc("get_block_template", {"wallet_address": address, "reserve_size": 8}),
         only(TEMPLATE_KEYS)),
        ("get_zeld_round", call.rpc("get_zeld_round", {"start_height": kept + 1, "previous_block": top["ids"][kept]}),
         whole),
        ("get_alternate_chains", call.rpc("get_alternate_chains", {}), whole),
        ("get_zeld_mana_gate", call.rpc("get_zeld_mana_gate", {}), whole),
        ("get_drav_stake", call.rpc("get_drav_stake", {"txid": last[-1], "output_index": 0}), whole),
        ("/get_outs", call.json("/get_outs", {"outputs": [{"amount": 0, "index": i} for i in outs],
                                              "get_txid": True}), whole),
        ("/get_o_indexes.bin last", call.binary("/get_o_indexes.bin", {"txid": bytes.fromhex(last[-1])}), whole),
        ("/get_o_indexes.bin first", call.binary("/get_o_indexes.bin", {"txid": bytes.fromhex(older[0])}), whole),
        ("/get_outs.bin", call.binary("/get_outs.bin", {"outputs": [{"amount": 0, "index": i} for i in outs],
                                                        "get_txid": True}), whole),
        ("/get_blocks.bin", call.binary("/get_blocks.bin", {"block_ids": bytes.fromhex(genesis), "start_height": 0,
                                                            "prune": False}), without("daemon_time")),
        ("/get_blocks_by_height.bin", call.binary("/get_blocks_by_height.bin", {"heights": [1, kept, top_height]}),
         whole),
        ("/get_hashes.bin", call.binary("/get_hashes.bin", {"block_ids": bytes.fromhex(genesis), "start_height": 0}),
         whole),
        ("/get_output_distribution.bin", call.binary("/get_output_distribution.bin", {
            "amounts": [0], "from_height": 0, "to_height": 0, "cumulative": True, "binary": True, "compress": False}),
         whole),
        ("console print_tx", call.console("print_tx", last[-1]), whole),
        ("console print_block", call.console("print_block", str(top_height)), whole),
        # counted back from the top: the height, then the headers
        ("console print_bc", call.console("--", "print_bc", "-%d" % ROUND_BLOCKS), whole),
        ("console bc_dyn_stats", call.console("bc_dyn_stats", str(ROUND_BLOCKS)), whole),
    ]
    if suite.opts.zmq == "ON":
        table += [
            ("ZMQ get_transactions", call.zmq("get_transactions", {"tx_hashes": last + older}), whole),
            ("ZMQ get_transactions of the round", call.zmq("get_transactions", {"tx_hashes": last}), whole),
            ("ZMQ get_height", call.zmq("get_height", {}), whole),
            ("ZMQ get_info", call.zmq("get_info", {}), only(INFO_KEYS, "info")),
            ("ZMQ get_last_block_header", call.zmq("get_last_block_header", {}), whole),
            ("ZMQ get_block_hash", call.zmq("get_block_hash", {"height": top_height}), whole),
            ("ZMQ get_block_header_by_hash", call.zmq("get_block_header_by_hash", {"hash": top_hash}), whole),
            ("ZMQ get_block_header_by_height", call.zmq("get_block_header_by_height", {"height": kept}), whole),
            ("ZMQ get_block_headers_by_height", call.zmq("get_block_headers_by_height",
                                                         {"heights": [1, kept, top_height]}), whole),
            ("ZMQ get_blocks_fast", call.zmq("get_blocks_fast", {"block_ids": [genesis], "start_height": 0,
                                                                 "prune": False}), whole),
            ("ZMQ get_hashes_fast", call.zmq("get_hashes_fast", {"known_hashes": [genesis], "start_height": 0}), whole),
            ("ZMQ get_tx_global_output_indices", call.zmq("get_tx_global_output_indices", {"tx_hash": last[-1]}),
             whole),
            ("ZMQ get_output_keys", call.zmq("get_output_keys", {"outputs": [{"amount": 0, "index": i}
                                                                             for i in outs]}), whole),
            ("ZMQ get_output_histogram", call.zmq("get_output_histogram", {"amounts": [0], "min_count": 0,
                                                                           "max_count": 0, "unlocked": False,
                                                                           "recent_cutoff": 0}), whole),
            ("ZMQ get_output_distribution", call.zmq("get_output_distribution", {"amounts": [0], "from_height": 0,
                                                                                 "to_height": 0, "cumulative": True}),
             whole),
            ("ZMQ hard_fork_info", call.zmq("hard_fork_info", {"version": 0}), only(HARD_FORK_KEYS, "info")),
            ("ZMQ get_dynamic_fee_estimate", call.zmq("get_dynamic_fee_estimate", {"num_grace_blocks": 10}), whole),
        ]
    return [reads.Reader(name, c, view, PACE) for name, c, view in table]


def setup(suite):
    suite.clock = Clock(os.path.join(suite.workdir, "clock"))
    suite.delay = reads.ReadDelay(suite.clock, os.path.join(suite.workdir, "delay"))
    # every caller on a connection of its own, all from this host
    suite.n = suite.node(extra_args=["--rpc-max-connections", "1000", "--rpc-max-connections-per-private-ip", "1000"])
    suite.n.extra_env.update(suite.delay.env)
    suite.n.start()
    c = suite.c = suite.n.client()
    suite.address = mining.wallet_address(suite.need_wallet())
    for _ in range(ROUNDS):
        suite.clock.advance(ROUND_SPACING)
        mining.mine_round(c, suite.address, 7)
    height = c.json("/get_height")["height"]
    check_eq(height, 1 + ROUNDS * ROUND_BLOCKS, "height after the rounds")
    ids, coinbase = [], []
    for h in range(height):
        b = c.rpc("get_block", {"height": h})
        ids.append(b["block_header"]["hash"])
        coinbase.append(b["miner_tx_hash"])
    suite.top = {"height": height, "ids": ids, "coinbase": coinbase}
    suite.outputs = [i for h in (height - 1, 1)
                     for i in c.binary("/get_o_indexes.bin", {"txid": bytes.fromhex(coinbase[h])})["o_indexes"]]
    suite.round = c.rpc("get_zeld_round", {"start_height": height - ROUND_BLOCKS, "previous_block":
                                           ids[height - ROUND_BLOCKS - 1]})
    check_eq(suite.round.get("next_height"), height, "the last round ends at the top")


def pop(suite):
    answer = suite.c.json("/pop_blocks", {"nblocks": ROUND_BLOCKS})
    check_eq((answer.get("status"), answer.get("height")), ("OK", suite.top["height"] - ROUND_BLOCKS), "the pop")


def push(suite):
    r = suite.round
    answer = suite.c.rpc("import_zeld_round", {"blocks": r["blocks"], "transactions": r.get("transactions", [])})
    check_eq(answer.get("status"), "OK", "the import of the popped round")
    top = suite.c.json("/get_height")
    check_eq((top["height"], top["hash"]), (suite.top["height"], suite.top["ids"][-1]), "the top after the import")


def record_quiet(suite, readers, when):
    """Each call's answer on each chain with nothing moving; the second record must be the first."""
    for chain, write in (("whole", None), ("popped", pop), ("whole", push)):
        if write:
            write(suite)
        for r in readers:
            a = r.ask()
            if when == "before":
                r.quiet.setdefault(chain, a)
            check_eq(a, r.quiet[chain], "%s on the %s chain %s the writes" % (r.name, chain, when))
    # Each call asks for what the whole chain has; a refusal on the other is no HTTP error.
    for r in readers:
        for chain, a in r.quiet.items():
            check(not (reads.refused(a) if chain == "whole" else reads.failed(a, ("http", "exception"))),
                  "%s on the %s chain with nothing moving: %s" % (r.name, chain, a[:300]))


def check_refusals(suite, readers):
    """The answers the chain without the round gives for what it lacks."""
    by = {r.name: r for r in readers}
    last = suite.top["coinbase"][-ROUND_BLOCKS:]
    for chain, missed in (("whole", []), ("popped", last)):
        a = json.loads(by["/get_transactions"].quiet[chain])
        check_eq(a["status"], "OK", "/get_transactions on the %s chain" % chain)
        check_eq(sorted(a.get("missed_tx", [])), sorted(missed), "transactions missed on the %s chain" % chain)
        height = suite.top["height"] - (ROUND_BLOCKS if missed else 0)
        for e in a["txs"]:
            check_eq(e["confirmations"], height - e["block_height"], "confirmations on the %s chain" % chain)
    for name in ("get_block top", "get_block_header_by_height top", "getblockhash top"):
        check(reads.failed(by[name].quiet["popped"], ("error",)), "%s refused on the popped chain: %s" %
              (name, by[name].quiet["popped"][:200]))


def reads_beside_writes(suite):
    readers = build_readers(suite)
    try:
        record_quiet(suite, readers, "before")
        check_refusals(suite, readers)
        suite.delay.set(DELAY_US)
        t0 = time.monotonic()
        reads.start(readers)
        # A console command starts a process: it need not answer between every two writes.
        fast = [r for r in readers if not r.name.startswith("console")]
        writing = 0
        for n in range(2 * CYCLES):
            reads.answered(readers if n % CONSOLE_EVERY == 0 else fast)
            w0 = time.monotonic()
            (pop, push)[n % 2](suite)
            writing += time.monotonic() - w0
        reads.answered(readers)
        took = time.monotonic() - t0
    finally:
        reads.stop(readers)
        suite.delay.set(0)
    record_quiet(suite, readers, "after")

    bad = reads.tally(readers, os.path.join(suite.workdir, "wrong_answers.txt"))
    print("%d cycles of a pop and an import in %.1f s (%.1f s in the writes), %d calls" %
          (CYCLES, took, writing, sum(len(r.answers) for r in readers)), flush=True)
    check(not bad, "answers that stand for neither chain (all in wrong_answers.txt):\n  " + "\n  ".join(bad))


if __name__ == "__main__":
    Suite().run(setup, reads_beside_writes)
