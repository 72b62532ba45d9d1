#!/usr/bin/env python3
"""Every read handler of the node, looped while its chain moves with real
spends in it, must answer for one state of the node at a time.

Four transactions of the test wallet are mined into the top two rounds of
chain A, two in each. A second node mines two branches from the same base:
D forks below both rounds and is three rounds long, its first round carrying
one of the spends; S forks above A's first round and is two rounds long, its
first round carrying another. The writer then cycles from A back to A:
adopt D (adopt_zeld_branch: a deeper branch, and three spends go back to the
pool), pop D, import A's two rounds, adopt S (a shallower one: one spend
goes back), pop S and import A's top round. So the node passes through five
chains, and its pool holds the spends each leaves out: A (none), D (three),
the base B (four), B1 (the base with A's first round: two) and S (one).

Before the loops start, the writer walks the cycle with nothing moving and
each call is asked in every state it reaches; after them the walk is made
again and must give the same answers. Under the writes each call loops over
HTTP JSON, JSON-RPC, the binary calls, ZMQ or the console (print_bc -N and
bc_dyn_stats N among them, as a command client), with every read
transaction of the store started 1, 3 and then 10 ms late (a preloaded
library, as a slow disk), and every answer must be one of the call's answers
in those states: OK, or a refusal of what that state's chain lacks. A spend
is never missed: each is in the pool or in a block, in every state and
between two. The node serves two calls at a time on a port, so the calls
loop in groups, each group through a whole cycle of the writer at each
delay (the spends' own calls beside every group): the fewer the calls that
wait their turn, the more of them a write meets in the middle. Between two
writes every call of the group answers at least once; the verdict counts
writes and answers, not seconds. Every call that gave a wrong answer is
listed at the end with the writes it met, not only the first."""

import concurrent.futures
import json
import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import codec, mining, reads, spending  # noqa: E402
from zeldtest.clock import Clock  # noqa: E402
from zeldtest.node import Suite, check, check_eq, scaled, wait_until  # noqa: E402
from zeldtest.reads import HARD_FORK_KEYS, INFO_KEYS, MINER_DATA_KEYS, TEMPLATE_KEYS, only  # noqa: E402

BASE_ROUNDS = 26  # the spent coinbases and their rings mature
ROUND_BLOCKS = 3
ROUND_SPACING = 200  # seconds the clock moves on before a job: the lanes stay at their first difficulty
BRANCH_SPACING = 1  # before a branch's later rounds: they are harder, so the states' difficulties differ
DELAYS_US = (1000, 3000, 10000)  # the start of every read transaction, phase by phase
CYCLES = 1  # of the writer, for each group at each delay
# More cycles where a call meets its fault only in a few of the writes: the pool beside the blocks is read
# apart for a moment that only a quick write fits in, get_info's timestamps fail only across a pop, and the
# console's calls, the slowest, mostly begin as a write does.
CYCLES_OF = {"blocks and pool": 4, "figures": 2, "console": 2}
PACE = 0.002  # seconds each caller rests between calls, so that the writer's thread gets the interpreter
CLIENTS = 4096  # paid-access client ids: each rpc_access_info call is a client the node builds a job for
SIGNATURE_LIFE = 20  # seconds a batch of client ids is used; the node takes one a minute old
ALL = frozenset("A D B B1 S".split())
MOVING = frozenset("A D S".split())  # the chains as high as A
WITH_RA1 = frozenset("A B1 S".split())
EVERY = "every"  # the group of the calls that check the spends: they loop beside every group

# Of a pool transaction, what the relay and the clock change, not the chain.
RELAY_AND_TIME = ("receive_time", "received_timestamp", "last_relayed_time", "relayed", "time_in_pool", "daemon_time")


def settled(a):
    """`a` without what the relay and the clock change, its lists of records in one order."""
    if isinstance(a, dict):
        return {k: settled(v) for k, v in a.items() if k not in RELAY_AND_TIME}
    if isinstance(a, list):
        items = [settled(v) for v in a]
        return sorted(items, key=reads.canonical) if items and isinstance(items[0], dict) else items
    return a


def ids_of(packed):
    """Hashes packed in one blob (bytes, or a string of one character a byte), in one order."""
    raw = packed.encode("latin-1") if isinstance(packed, str) else packed
    return sorted(raw[i:i + 32].hex() for i in range(0, len(raw), 32))


def blocks_view(a):
    a = settled(a)
    if "remaining_added_pool_txids" in a:
        a["remaining_added_pool_txids"] = ids_of(a["remaining_added_pool_txids"])
    return a


def pool_hashes_view(a):
    return dict(a, tx_hashes=ids_of(a["tx_hashes"])) if "tx_hashes" in a else a


def backlog_view(a):
    """get_txpool_backlog: records of weight, fee and time waited, without the time."""
    if "backlog" not in a:
        return a
    raw = a["backlog"].encode("latin-1")
    return dict(a, backlog=sorted(struct.unpack_from("<QQ", raw, i) for i in range(0, len(raw), 24)))


def pool_stats_view(a):
    stats = a.get("pool_stats")
    if not isinstance(stats, dict):
        return a
    # The rest count ages and relays.
    keep = ("bytes_max", "bytes_med", "bytes_min", "bytes_total", "fee_total", "num_double_spends", "num_failing",
            "txs_total")
    return dict(a, pool_stats={k: stats[k] for k in keep if k in stats})


def job_view(a):
    if any(k in a for k in reads.FAILURES):
        return a
    return {"status": a.get("status"), "anchor": a.get("anchor"), "seed_hash": a.get("seed_hash"),
            "members": [(m["lane"], m["height"], m["target"]) for m in a.get("members", [])]}


def access_view(a):
    """rpc_access_info: the job's parent (in its hashing blob) beside the top and height it names."""
    if any(k in a for k in reads.FAILURES) or "hashing_blob" not in a:
        return a
    blob = bytes.fromhex(a["hashing_blob"])
    pos = 0
    for _ in range(3):  # major and minor version, timestamp
        _, pos = codec.read_varint(blob, pos)
    keep = ("status", "height", "top_hash", "seed_height", "seed_hash", "next_seed_hash", "diff",
            "credits_per_hash_found", "credits")
    return dict({k: a[k] for k in keep if k in a}, parent=blob[pos:pos + 32].hex())


def whole(a):
    return a


class Reader(reads.Reader):
    """A call, its group, and the chains whose state has what it asks for: there it must answer OK."""

    def __init__(self, name, call, view, where, group, log):
        self.where, self.group = where, group
        super().__init__(name, call, view, PACE, log)


def clients(suite):
    """Paid-access client ids signed at the node's time, a fresh one for each call, renewed before the node
    would take them as old."""
    kept = {"at": None, "ids": [], "next": 0}

    def client():
        if kept["at"] is None or time.monotonic() - kept["at"] > SIGNATURE_LIFE:
            now_us = int((time.time() + suite.clock.seconds) * 1e6)
            r = subprocess.run([suite.need_wallet(), "rpc-clients", str(now_us), str(CLIENTS)], capture_output=True,
                               text=True, timeout=scaled(60))
            check_eq(r.returncode, 0, "rpc-clients: %s" % r.stderr)
            kept.update(at=time.monotonic(), ids=r.stdout.split())
        kept["next"] += 1
        return {"client": kept["ids"][kept["next"] % len(kept["ids"])]}

    return client


def build_readers(suite):
    node, k = suite.n, suite.known
    call = reads.Caller(node, dict(os.environ, HOME=node.home))
    base = suite.base
    top_a, ra1_last = base + 5, base + 2
    spends = [t["tx_hash"] for t in suite.spends]
    images = [t["key_image"] for t in suite.spends]
    txs = spends + [k["coinbase A top"], k["coinbase D top"], k["coinbase Ra1"]]
    outs = [{"amount": 0, "index": i} for i in k["outputs"]]
    history = [k["id Ra1"], k["id base top"], suite.genesis()]  # a wallet's short history
    heights = [1, base - 1, ra1_last, top_a]
    address = suite.address
    # A build without ZeroMQ leaves its calls out.
    zmq = call.zmq if suite.opts.zmq == "ON" else lambda method, params: None
    distribution = {"amounts": [0], "from_height": 0, "to_height": 0, "cumulative": True}

    def blocks_bin(info):
        return call.binary("/get_blocks.bin", {"requested_info": info, "block_ids": b"".join(
            bytes.fromhex(h) for h in history), "start_height": 0, "prune": False})

    # name, call, view, chains where it must be OK
    groups = {
        EVERY: [
            ("/get_transactions", call.json("/get_transactions", {"txs_hashes": txs}), settled, ALL),
            ("ZMQ get_transactions", zmq("get_transactions", {"tx_hashes": txs}), settled, ALL),
        ],
        "pool": [
            ("/is_key_image_spent", call.json("/is_key_image_spent", {"key_images": images}), whole, ALL),
            ("/get_transaction_pool", call.json("/get_transaction_pool", {}), settled, ALL),
            ("/get_transaction_pool_hashes", call.json("/get_transaction_pool_hashes", {}), settled, ALL),
            ("/get_transaction_pool_hashes.bin", call.json("/get_transaction_pool_hashes.bin", {}), pool_hashes_view,
             ALL),
            ("/get_transaction_pool_stats", call.json("/get_transaction_pool_stats", {}), pool_stats_view, ALL),
            ("get_txpool_backlog", call.rpc("get_txpool_backlog", {}), backlog_view, ALL),
            ("ZMQ key_images_spent", zmq("key_images_spent", {"key_images": images}), whole, ALL),
            ("ZMQ get_transaction_pool", zmq("get_transaction_pool", {}), settled, ALL),
        ],
        "outputs": [
            ("/get_o_indexes.bin", call.binary("/get_o_indexes.bin", {"txid": bytes.fromhex(spends[0])}), whole,
             ALL - {"B"}),
            ("/get_outs", call.json("/get_outs", {"outputs": outs, "get_txid": True}), whole, ALL - {"B"}),
            ("/get_outs.bin", call.binary("/get_outs.bin", {"outputs": outs, "get_txid": True}), whole, ALL - {"B"}),
            ("get_coinbase_tx_sum", call.rpc("get_coinbase_tx_sum", {"height": 0, "count": top_a + 1}), whole,
             MOVING),
            ("get_output_histogram", call.rpc("get_output_histogram", {"amounts": [0]}), whole, ALL),
            ("get_output_distribution", call.rpc("get_output_distribution", distribution), whole, ALL),
            ("/get_output_distribution.bin", call.binary("/get_output_distribution.bin", dict(
                distribution, binary=True, compress=False)), whole, ALL),
            ("ZMQ get_tx_global_output_indices", zmq("get_tx_global_output_indices", {"tx_hash": spends[0]}), whole,
             ALL - {"B"}),
            ("ZMQ get_output_keys", zmq("get_output_keys", {"outputs": outs}), whole, ALL - {"B"}),
            ("ZMQ get_output_histogram", zmq("get_output_histogram", {"amounts": [0], "min_count": 0, "max_count": 0,
                                                                      "unlocked": False, "recent_cutoff": 0}),
             whole, ALL),
            ("ZMQ get_output_distribution", zmq("get_output_distribution", distribution), whole, ALL),
        ],
        "blocks": [
            ("get_block_header_by_height", call.rpc("get_block_header_by_height", {"height": top_a}), whole, MOVING),
            ("get_block_header_by_hash", call.rpc("get_block_header_by_hash", {"hash": k["id A top"]}), whole,
             {"A"}),
            ("get_block_headers_range", call.rpc("get_block_headers_range", {"start_height": base - 2,
                                                                            "end_height": top_a}), whole, MOVING),
            ("get_block", call.rpc("get_block", {"height": ra1_last}), whole, ALL - {"B"}),
            ("get_block by hash", call.rpc("get_block", {"hash": k["id A top"]}), whole, {"A"}),
            ("on_get_block_hash", call.rpc("on_get_block_hash", [top_a]), whole, MOVING),
            ("get_zeld_round", call.rpc("get_zeld_round", {"start_height": base, "previous_block": k["id base top"]}),
             whole, ALL - {"B"}),
            ("get_alternate_chains", call.rpc("get_alternate_chains", {}), whole, ALL),
            ("/get_alt_blocks_hashes", call.json("/get_alt_blocks_hashes", {}), whole, ALL),
            ("ZMQ get_block_hash", zmq("get_block_hash", {"height": top_a}), whole, MOVING),
            ("ZMQ get_block_header_by_hash", zmq("get_block_header_by_hash", {"hash": k["id A top"]}), whole, {"A"}),
            ("ZMQ get_block_header_by_height", zmq("get_block_header_by_height", {"height": top_a}), whole, MOVING),
            ("ZMQ get_block_headers_by_height", zmq("get_block_headers_by_height", {"heights": heights}), whole,
             MOVING),
        ],
        "blocks and pool": [
            ("/get_blocks.bin requested_info 1", blocks_bin(1), blocks_view, ALL),
        ],
        "sync": [
            ("/get_blocks.bin requested_info 0", blocks_bin(0), blocks_view, ALL),
            ("/get_blocks.bin requested_info 2", blocks_bin(2), blocks_view, ALL),
            ("/get_blocks_by_height.bin", call.binary("/get_blocks_by_height.bin", {"heights": heights}), whole,
             MOVING),
            ("/get_hashes.bin", call.binary("/get_hashes.bin", {"block_ids": bytes.fromhex(history[-1]),
                                                                "start_height": 0}), whole, ALL),
            ("ZMQ get_blocks_fast", zmq("get_blocks_fast", {"block_ids": history, "start_height": 0, "prune": False}),
             whole, ALL),
            ("ZMQ get_hashes_fast", zmq("get_hashes_fast", {"known_hashes": history[-1:], "start_height": 0}), whole,
             ALL),
        ],
        "figures": [
            ("/get_info", call.json("/get_info", {}), only(INFO_KEYS), ALL),
            ("get_info", call.rpc("get_info", {}), only(INFO_KEYS), ALL),
            ("/get_height", call.json("/get_height", {}), whole, ALL),
            ("get_block_count", call.rpc("get_block_count", {}), whole, ALL),
            ("get_last_block_header", call.rpc("get_last_block_header", {}), whole, ALL),
            ("get_fee_estimate", call.rpc("get_fee_estimate", {}), whole, ALL),
            ("hard_fork_info", call.rpc("hard_fork_info", {}), only(HARD_FORK_KEYS), ALL),
            ("sync_info", call.rpc("sync_info", {}), only(("status", "height", "target_height")), ALL),
            ("get_zeld_mana_gate", call.rpc("get_zeld_mana_gate", {}), whole, ALL),
            ("get_drav_stake", call.rpc("get_drav_stake", {"txid": k["coinbase Ra1"], "output_index": 0}), whole,
             WITH_RA1),
            ("ZMQ get_info", zmq("get_info", {}), only(INFO_KEYS, "info"), ALL),
            ("ZMQ get_height", zmq("get_height", {}), whole, ALL),
            ("ZMQ get_last_block_header", zmq("get_last_block_header", {}), whole, ALL),
            ("ZMQ hard_fork_info", zmq("hard_fork_info", {"version": 0}), only(HARD_FORK_KEYS, "info"), ALL),
            ("ZMQ get_dynamic_fee_estimate", zmq("get_dynamic_fee_estimate", {"num_grace_blocks": 10}), whole, ALL),
        ],
        "miners": [
            ("get_miner_data", call.rpc("get_miner_data", {}), only(MINER_DATA_KEYS), ALL),
            ("get_block_template", call.rpc("get_block_template", {"wallet_address": address, "reserve_size": 8}),
             only(TEMPLATE_KEYS), ALL),
            ("get_zeld_mining_job", call.rpc("get_zeld_mining_job", {"lane_mask": 7, "addresses": [address] * 3}),
             job_view, ALL),
            ("/mining_status", call.json("/mining_status", {}), whole, ALL),
            ("rpc_access_info", call.rpc("rpc_access_info", clients(suite), restricted=True), access_view, ALL),
        ],
        "console": [
            ("console print_tx", call.console("print_tx", spends[2]), whole, ALL),
            ("console print_block", call.console("print_block", str(top_a)), whole, MOVING),
            ("console print_bc -N", call.console("--", "print_bc", "-%d" % (2 * ROUND_BLOCKS)), whole, ALL),
            ("console bc_dyn_stats N", call.console("bc_dyn_stats", str(2 * ROUND_BLOCKS)), whole, ALL),
        ],
    }
    return [Reader(name, c, view, where, group, suite.log) for group, rows in groups.items()
            for name, c, view, where in rows if c is not None]


# ---- the chains and the writer ----------------------------------------------


def mine(suite, client, spacing, txs=()):
    """A round on `client`'s top whose last member carries exactly `txs`, sent to its pool first."""
    for t in txs:
        answer = client.json("/send_raw_transaction", {"tx_as_hex": t["tx_blob"], "do_not_relay": False})
        check_eq(answer.get("status"), "OK", "sending a spend: %r" % answer)
    if txs:  # a transaction the node has not relayed yet stays out of its templates
        wait_until("the spends relayed", lambda: all(
            e.get("relayed") for e in client.json("/get_transactions", {"txs_hashes": [t["tx_hash"] for t in txs]})
            ["txs"]), 10)
    suite.clock.advance(spacing)
    r = mining.mine_round(client, suite.address, 7)
    last = client.rpc("get_block", {"height": r["first_height"] + ROUND_BLOCKS - 1})
    check_eq(sorted(last.get("tx_hashes", [])), sorted(t["tx_hash"] for t in txs), "the round's transactions")


def chain_ids(client):
    top = client.json("/get_height")["height"] - 1
    return [h["hash"] for h in client.rpc("get_block_headers_range", {"start_height": 0, "end_height": top})["headers"]]


def coinbase_of(client, height):
    return client.rpc("get_block", {"height": height})["miner_tx_hash"]


def setup(suite):
    clock = suite.clock = Clock(os.path.join(suite.workdir, "clock"))
    suite.delay = reads.ReadDelay(clock, os.path.join(suite.workdir, "delay"))
    wallet = suite.need_wallet()
    suite.address = mining.wallet_address(wallet)
    # every caller on a connection of its own, all from this host; paid access on the restricted port
    suite.n = suite.node("reader", extra_args=["--rpc-max-connections", "1000", "--rpc-max-connections-per-private-ip",
                                               "1000", "--rpc-payment-address", suite.address])
    suite.n.extra_env.update(suite.delay.env)
    c, s = mining.beside_a_source(suite, suite.n, BASE_ROUNDS, ROUND_SPACING)
    suite.c = c
    base = suite.base = c.json("/get_height")["height"]
    spends = suite.spends = [spending.signed_spend(wallet, spending.spend_request(c, suite.address, h))
                             for h in range(1, 5)]

    mine(suite, c, ROUND_SPACING, spends[:2])
    mine(suite, c, ROUND_SPACING, spends[2:])
    suite.ra = mining.rounds_from(c, base)
    chains = suite.chains = {"A": chain_ids(c)}
    mine(suite, s, ROUND_SPACING, spends[:1])
    mine(suite, s, BRANCH_SPACING)
    mine(suite, s, BRANCH_SPACING)
    suite.rd = mining.rounds_from(s, base)
    chains["D"] = chain_ids(s)
    known = suite.known = {"coinbase D top": coinbase_of(s, base + 8)}
    check_eq(s.json("/pop_blocks", {"nblocks": 3 * ROUND_BLOCKS}).get("status"), "OK", "the source's pop of D")
    check_eq(s.rpc("import_zeld_round", suite.ra[0])["status"], "OK", "the source's import of A's first round")
    mine(suite, s, ROUND_SPACING, spends[2:3])
    mine(suite, s, BRANCH_SPACING)
    suite.rs = mining.rounds_from(s, base + ROUND_BLOCKS)
    chains["S"] = chain_ids(s)
    chains["B1"] = chains["A"][:base + ROUND_BLOCKS]
    chains["B"] = chains["A"][:base]
    check_eq(chains["S"][:base + ROUND_BLOCKS], chains["B1"], "S forks above A's first round")
    check_eq(chains["D"][:base], chains["B"], "D forks at the base")

    a = chains["A"]
    known.update({"id A top": a[base + 5], "id Ra1": a[base + 2], "id base top": a[base - 1],
                  "coinbase A top": coinbase_of(c, base + 5), "coinbase Ra1": coinbase_of(c, base + 2)})
    print("spends %s; coinbases of A's top, D's top and A's first round %s" %
          (" ".join(t["tx_hash"] for t in spends), " ".join(known[n] for n in ("coinbase A top", "coinbase D top",
                                                                               "coinbase Ra1"))), flush=True)
    # Outputs that A's first round made, at indexes every chain but the base has: its top coinbase's and a spend's.
    known["outputs"] = [i for t in (known["coinbase Ra1"], spends[0]["tx_hash"])
                        for i in c.binary("/get_o_indexes.bin", {"txid": bytes.fromhex(t)})["o_indexes"]]


def adopt(suite, rounds, old, new):
    ids = suite.chains[new]
    answer = suite.c.rpc("adopt_zeld_branch", {"expected_tip": suite.chains[old][-1], "candidate_tip": ids[-1],
                                               "rounds": rounds})
    check_eq((answer.get("status"), answer.get("next_height")), ("OK", len(ids)), "the switch to %s" % new)


def pop(suite, old, new):
    answer = suite.c.json("/pop_blocks", {"nblocks": len(suite.chains[old]) - len(suite.chains[new])})
    check_eq((answer.get("status"), answer.get("height")), ("OK", len(suite.chains[new])), "the pop to %s" % new)


def push(suite, r, new):
    ids = suite.chains[new]
    answer = suite.c.rpc("import_zeld_round", r)
    check_eq((answer.get("status"), answer.get("next_height"), answer.get("last_block")), ("OK", len(ids), ids[-1]),
             "the import to %s" % new)


def writes(suite):
    """The writer's cycle from A back to A: each write, its name and the chain it leaves."""
    return [
        (lambda: adopt(suite, suite.rd, "A", "D"), "the switch from A to D", "D"),
        (lambda: pop(suite, "D", "B"), "the pop from D to B", "B"),
        (lambda: push(suite, suite.ra[0], "B1"), "the import from B to B1", "B1"),
        (lambda: push(suite, suite.ra[1], "A"), "the import from B1 to A", "A"),
        (lambda: adopt(suite, suite.rs, "A", "S"), "the switch from A to S", "S"),
        (lambda: pop(suite, "S", "B1"), "the pop from S to B1", "B1"),
        (lambda: push(suite, suite.ra[1], "A"), "the import from B1 to A", "A"),
    ]


# ---- the verdict --------------------------------------------------------------


def walk(suite, readers, when, bad):
    """Each call's answer in each state of the cycle with nothing moving; the walk after the loops must give the
    walk before's answers."""
    cycle = writes(suite)
    with concurrent.futures.ThreadPoolExecutor(16) as pool:
        for n, (write, name, chain) in enumerate([(None, None, "A")] + cycle):
            if write:
                write()
            state = "%d %s" % (n % len(cycle), chain)  # the last write is back in the first state
            for r, a in zip(readers, pool.map(lambda r: r.ask(), readers)):
                if when == "before" and state not in r.quiet:
                    r.quiet[state] = a
                elif a != r.quiet[state]:
                    bad.append("%s in state %s %s the loops: %s, where it was %s" %
                               (r.name, state, when, a[:300], r.quiet[state][:300]))
    # What a state's chain has is answered OK there; elsewhere a refusal, but no HTTP error.
    for r in readers:
        for state, a in r.quiet.items():
            chain = state.split()[1]
            if reads.refused(a) if chain in r.where else reads.failed(a, ("http", "exception")):
                bad.append("%s in state %s with nothing moving: %s" % (r.name, state, a[:300]))


def check_states(suite, readers, bad):
    """The spends are where each state puts them, and the states are told apart."""
    by = {r.name: r for r in readers}
    spends = [t["tx_hash"] for t in suite.spends]
    pooled = {"A": set(), "D": set(spends[1:]), "B": set(spends), "B1": set(spends[2:]), "S": {spends[3]}}
    for state, text in by["/get_transactions"].quiet.items():
        a = json.loads(text)
        where = {e["tx_hash"]: e["in_pool"] for e in a.get("txs", []) if e["tx_hash"] in spends}
        if where != {t: t in pooled[state.split()[1]] for t in spends}:
            bad.append("the spends in state %s: %s" % (state, text[:400]))
    for name in ("get_info", "/get_transaction_pool"):
        told = set(by[name].quiet.values())
        if len(told) < len(ALL):
            bad.append("%s answers alike in some of the %d chains: %d answers" % (name, len(ALL), len(told)))


def missed_spends(suite, reader):
    """How many of the answers of a /get_transactions call miss a spend."""
    spends = {t["tx_hash"] for t in suite.spends}
    n = 0
    for text in reader.answers:
        a = json.loads(text)
        n += bool(spends & set(a.get("missed_tx", []) + a.get("missed_hashes", []))) or reads.failed(text)
    return n


def reads_beside_writes(suite):
    suite.log = reads.WriteLog()
    readers = build_readers(suite)
    groups = {}
    for r in readers:
        if r.group != EVERY:
            groups.setdefault(r.group, [])
    for r in readers:
        for name in groups if r.group == EVERY else [r.group]:
            groups[name].append(r)
    bad, phases = [], []
    walk(suite, readers, "before", bad)
    check_states(suite, readers, bad)
    wrote = False
    try:
        for us in DELAYS_US:
            suite.delay.set(us)
            for name, group in groups.items():
                t0, calls = time.monotonic(), sum(len(r.answers) for r in group)
                cycles = CYCLES_OF.get(name, CYCLES)
                reads.start(group)
                for _ in range(cycles):
                    for write, what, _ in writes(suite):
                        reads.answered(group)
                        suite.log.write("%s at %d ms" % (what, us // 1000), write)
                reads.answered(group)
                reads.pause(group)
                phases.append("%2d ms, %-15s: %d writes, %5d calls in %5.1f s" %
                              (us // 1000, name, cycles * len(writes(suite)),
                               sum(len(r.answers) for r in group) - calls, time.monotonic() - t0))
        wrote = True
    except AssertionError as e:  # the readers' answers until then are judged all the same
        bad.append("the writer: %s" % e)
    finally:
        reads.stop(readers)
        suite.delay.set(0)
        for line in phases:
            print(line, flush=True)
    bad += reads.tally(readers, os.path.join(suite.workdir, "wrong_answers.txt"), lambda state: state.split()[1])
    for r in readers:
        if r.name.endswith("get_transactions"):
            missed = missed_spends(suite, r)
            if missed:
                bad.append("%s: %d of %d answers without every spend in the pool or a block" %
                           (r.name, missed, len(r.answers)))
    if wrote:  # else the node is in no known state
        walk(suite, readers, "after", bad)
    check(not bad, "%d faults (the wrong answers in wrong_answers.txt):\n  %s" % (len(bad), "\n  ".join(bad)))


if __name__ == "__main__":
    Suite().run(setup, reads_beside_writes)
