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
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import codec, console, mining  # noqa: E402
from zeldtest.clock import Clock  # noqa: E402
from zeldtest.loops import CallLoop  # noqa: E402
from zeldtest.node import Suite, check, check_eq, scaled, wait_until  # noqa: E402
from zeldtest.preload import armed_beside_clock  # noqa: E402

ROUNDS = 3  # three-lane rounds: the chain is the genesis block and nine more
ROUND_BLOCKS = 3
CYCLES = 30  # pops and imports of the last round
CONSOLE_EVERY = 4  # writes between two answers of each console command
DELAY_US = 3000  # the start of every read transaction, while armed
ROUND_SPACING = 200  # seconds the clock moves on before each job
PACE = 0.001  # seconds each caller rests between calls, so that the writer's thread gets the interpreter

DELAY_SOURCE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <lmdb.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

/* While the arming file exists, a read transaction starts ZELD_READ_DELAY_US microseconds late. */
static void late_start(void) {
  const char* arm = getenv("ZELD_READ_DELAY_ARM");
  const char* us = getenv("ZELD_READ_DELAY_US");
  if (arm == NULL || us == NULL || access(arm, F_OK) != 0) return;
  long delay = atol(us);
  struct timespec left = {delay / 1000000, delay % 1000000 * 1000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int mdb_txn_begin(MDB_env* env, MDB_txn* parent, unsigned int flags, MDB_txn** txn) {
  static int (*real)(MDB_env*, MDB_txn*, unsigned int, MDB_txn**) = NULL;
  if (real == NULL) real = (int (*)(MDB_env*, MDB_txn*, unsigned int, MDB_txn**))dlsym(RTLD_NEXT, "mdb_txn_begin");
  if (flags & MDB_RDONLY) late_start();
  return real(env, parent, flags, txn);
}

int mdb_txn_renew(MDB_txn* txn) {
  static int (*real)(MDB_txn*) = NULL;
  if (real == NULL) real = (int (*)(MDB_txn*))dlsym(RTLD_NEXT, "mdb_txn_renew");
  late_start();
  return real(txn);
}
"""

# What of get_info stands for the chain; the rest counts connections, time and the disk.
INFO_KEYS = ("status", "height", "top_block_hash", "cumulative_difficulty", "wide_cumulative_difficulty", "difficulty",
             "wide_difficulty", "tx_count", "block_size_limit", "block_weight_limit", "block_size_median",
             "block_weight_median")
MINER_DATA_KEYS = ("status", "height", "prev_id", "difficulty", "median_weight", "already_generated_coins")
TEMPLATE_KEYS = ("status", "height", "prev_hash", "difficulty", "wide_difficulty", "expected_reward")
# A popped block's vote stays in the fork table's window, so the window and its counts follow the writes, not the chain.
HARD_FORK_KEYS = ("status", "version", "enabled", "state", "earliest_height", "voting")
FAILURES = ("http", "error", "exception")


def only(keys, inner=None):
    """The view of an answer that keeps `keys` (of its member `inner`); a failure stays whole."""

    def view(a):
        if any(k in a for k in FAILURES):
            return a
        part = a.get(inner, {}) if inner else a
        return {k: part[k] for k in keys if k in part}

    return view


def failed(text, kinds=FAILURES):
    """Whether a kept answer is a failure of one of `kinds`."""
    a = json.loads(text)
    return isinstance(a, dict) and any(k in a for k in kinds)


def without(*keys):
    """The view of an answer without `keys`, which tell the time."""
    return lambda a: {k: v for k, v in a.items() if k not in keys}


def text_of(value):
    if isinstance(value, bytes):
        return value.decode() if value.isascii() and value.decode().isprintable() else value.hex()
    return repr(value)


def canonical(value):
    return json.dumps(value, sort_keys=True, default=text_of)


class Caller:
    """How a call reaches the node: each answer is a value, an HTTP status
    other than 200 or an exception is one too."""

    def __init__(self, node, env):
        self.node, self.env = node, env

    def _http(self, path, body, content_type):
        return self.node.client().raw("POST", path, body, {"Content-Type": content_type})

    def json(self, path, params):
        def call():
            status, data = self._http(path, json.dumps(params).encode(), "application/json")
            return json.loads(data) if status == 200 else {"http": status}

        return call

    def rpc(self, method, params):
        def call():
            body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params}).encode()
            status, data = self._http("/json_rpc", body, "application/json")
            if status != 200:
                return {"http": status}
            a = json.loads(data)
            return a["result"] if "result" in a else {"error": a.get("error")}

        return call

    def binary(self, path, section):
        def call():
            status, data = self._http(path, codec.ps_dumps(section), "application/octet-stream")
            return codec.ps_loads(data) if status == 200 else {"http": status}

        return call

    def zmq(self, method, params):
        import zmq
        text = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params})
        state = {}

        def call():
            if "req" not in state:
                ctx = state.setdefault("ctx", zmq.Context())
                req = state["req"] = ctx.socket(zmq.REQ)
                req.setsockopt(zmq.LINGER, 0)
                req.setsockopt(zmq.RCVTIMEO, int(scaled(30) * 1000))
                req.connect("tcp://127.0.0.1:%d" % self.node.zmq_port)
            try:
                state["req"].send_string(text)
                a = json.loads(state["req"].recv())
            except zmq.ZMQError:
                state.pop("req").close()  # a REQ socket without its answer takes no more requests
                raise
            return a["result"] if "result" in a else {"error": a.get("error")}

        return call

    def console(self, *words):
        def call():
            r = console.client_command(self.node, os.path.join(self.node.root, "console"), words, self.env)
            return {"exit": r.returncode, "out": console.console_text(r.stdout), "err": console.console_text(r.stderr)}

        return call


class Reader(CallLoop):
    """One call looped: every answer, through `view`, kept as text."""

    def __init__(self, name, call, view):
        self.call, self.view = call, view
        self.answers = []
        self.quiet = {}  # chain name: its answer with nothing moving
        self.started = threading.Event()

        def step():
            self.started.wait()
            self.answers.append(self.ask())
            time.sleep(PACE)

        super().__init__(name, step)

    def ask(self):
        try:
            a = self.call()
        except Exception as e:  # an answer that never came is judged as one
            a = {"exception": "%s: %s" % (type(e).__name__, e)}
        return canonical(self.view(a) if isinstance(a, dict) else a)


def build_readers(suite):
    node, top = suite.n, suite.top
    env = dict(os.environ, HOME=node.home)
    call = Caller(node, env)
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
    return [Reader(name, c, view) for name, c, view in table]


def arm(suite, on):
    if on:
        with open(suite.delay_arm, "w"):
            pass
    elif os.path.exists(suite.delay_arm):
        os.remove(suite.delay_arm)


def setup(suite):
    suite.clock = Clock(os.path.join(suite.workdir, "clock"))
    env, suite.delay_arm = armed_beside_clock(suite.clock, os.path.join(suite.workdir, "delay"), "read_delay",
                                              DELAY_SOURCE, "read delay")
    env.update(ZELD_READ_DELAY_ARM=suite.delay_arm, ZELD_READ_DELAY_US=str(DELAY_US))
    # every caller on a connection of its own, all from this host
    suite.n = suite.node(extra_args=["--rpc-max-connections", "1000", "--rpc-max-connections-per-private-ip", "1000"])
    suite.n.extra_env.update(env)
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
            check(not failed(a, ("http", "exception") if chain == "popped" else FAILURES),
                  "%s on the %s chain with nothing moving: %s" % (r.name, chain, a[:300]))
        whole = json.loads(r.quiet["whole"])
        if isinstance(whole, dict):
            check(whole.get("status", "OK") == "OK" and whole.get("exit", 0) == 0,
                  "%s on the whole chain with nothing moving: %s" % (r.name, r.quiet["whole"][:300]))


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
        check(failed(by[name].quiet["popped"], ("error",)), "%s refused on the popped chain: %s" %
              (name, by[name].quiet["popped"][:200]))


def answered(readers):
    """Waits until each of `readers` has answered since now."""
    marks = [len(r.answers) for r in readers]
    wait_until("every call to answer", lambda: all(len(r.answers) > m or r.error for r, m in zip(readers, marks)),
               scaled(120), 0.01)


def reads_beside_writes(suite):
    readers = build_readers(suite)
    try:
        record_quiet(suite, readers, "before")
        check_refusals(suite, readers)
        arm(suite, True)
        t0 = time.monotonic()
        for r in readers:
            r.started.set()
        # A console command starts a process: it need not answer between every two writes.
        fast = [r for r in readers if not r.name.startswith("console")]
        writing = 0
        for n in range(2 * CYCLES):
            answered(readers if n % CONSOLE_EVERY == 0 else fast)
            w0 = time.monotonic()
            (pop, push)[n % 2](suite)
            writing += time.monotonic() - w0
        answered(readers)
        took = time.monotonic() - t0
    finally:
        for r in readers:
            r.started.set()
            r.done.set()
        for r in readers:
            r.stop()
        arm(suite, False)
    record_quiet(suite, readers, "after")

    bad = []
    with open(os.path.join(suite.workdir, "wrong_answers.txt"), "w") as out:
        for r in readers:
            wrong = [a for a in r.answers if a not in r.quiet.values()]
            whole = sum(1 for a in r.answers if a == r.quiet["whole"])
            print("%-36s %5d calls: %5d the whole chain's, %5d the popped one's, %3d neither" %
                  (r.name, len(r.answers), whole, len(r.answers) - whole - len(wrong), len(wrong)), flush=True)
            if wrong:
                bad.append("%s: %d of %d, e.g. %s" % (r.name, len(wrong), len(r.answers), wrong[0][:300]))
                out.write("%s\n  %s\n" % (r.name, "\n  ".join(wrong)))
    print("%d cycles of a pop and an import in %.1f s (%.1f s in the writes), %d calls" %
          (CYCLES, took, writing, sum(len(r.answers) for r in readers)), flush=True)
    check(not bad, "answers that stand for neither chain (all in wrong_answers.txt):\n  " + "\n  ".join(bad))


if __name__ == "__main__":
    Suite().run(setup, reads_beside_writes)
