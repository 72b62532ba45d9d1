#!/usr/bin/env python3
"""Readers loop on a node while its chain changes under them: rounds are
submitted to it, and a second node mines one round more above the node's
previous top each time, which the node adopts as a branch (the rounds just
submitted leave the chain). The readers of the top (/get_height,
get_block_count, get_last_block_header, get_info, and the ZMQ get_height,
get_info and get_last_block_header) and the long readers (/get_blocks.bin on
the main and the restricted port, get_block_headers_range, ZMQ
get_blocks_fast) must get every answer OK, and each answer must stand for one
chain the node had: its heights and ids those of one of them. Before each
write every reader has answered since the last one, so that each meets every
change. Then the same while every batch the store starts grows its map (a
preloaded library makes the store's map look full but for a few pages), and
each submission and switch is seen, on its own thread in the log, to have
grown it."""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import codec, lanes, mining  # noqa: E402
from zeldtest.clock import Clock  # noqa: E402
from zeldtest.node import Suite, check, check_eq, scaled, wait_until  # noqa: E402
from zeldtest.loops import CallLoop, http_caller  # noqa: E402
from zeldtest.preload import armed_beside_clock  # noqa: E402

BASE_ROUNDS = 2
SUBMITTED = 2  # rounds submitted to the node before each switch, replaced by it
SWITCHES = 3  # in each of the two phases
PACE = 0.002  # seconds each reader rests between calls, so that the writer's thread gets the interpreter
ROUND_SPACING = 200  # seconds the clock moves on before each job

GROW_SOURCE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <lmdb.h>
#include <stdlib.h>
#include <unistd.h>

/* While the arming file exists the map looks full but for 16 pages, so every batch the store starts grows it:
   below a batch's size estimate (a submitted round's) as well as above the percent rule (a switch's). */
int mdb_env_info(MDB_env* env, MDB_envinfo* info) {
  static int (*real)(MDB_env*, MDB_envinfo*) = NULL;
  if (real == NULL) real = (int (*)(MDB_env*, MDB_envinfo*))dlsym(RTLD_NEXT, "mdb_env_info");
  int rc = real(env, info);
  const char* arm = getenv("ZELD_MAP_GROWTH_ARM");
  if (rc == 0 && arm != NULL && access(arm, F_OK) == 0) {
    size_t pages = info->me_mapsize / 4096 - 16;
    if (info->me_last_pgno < pages) info->me_last_pgno = pages;
  }
  return rc;
}
"""


class Chains:
    """Every chain the node had, as its block ids by height, and what the readers need of each block."""

    def __init__(self, c):
        self.c = c
        self.states = []
        self.blob = {}
        self.cumulative = {}

    def record(self):
        tip = self.c.json("/get_height")["height"]
        prev = self.states[-1] if self.states else []
        ids = []
        for h in range(tip):
            header = self.c.rpc("get_block_header_by_height", {"height": h})["block_header"]
            ids.append(header["hash"])
            if h < len(prev) and prev[h] == header["hash"]:
                continue
            self.cumulative[header["hash"]] = header["cumulative_difficulty"]
            self.blob[header["hash"]] = self.c.rpc("get_block", {"hash": header["hash"]})["blob"]
        self.states.append(ids)

    def top_of_one(self, height, top):
        """A chain of `height` blocks whose top is `top`."""
        return any(len(s) == height and s[-1] == top for s in self.states)

    def prefix_of_one(self, ids):
        return any(len(s) >= len(ids) and s[:len(ids)] == ids for s in self.states)

    def heights(self):
        return {len(s) for s in self.states}


class Reader(CallLoop):
    """Loops `call`, which returns what `judge` later checks; keeps the answers."""

    def __init__(self, name, call):
        self.answers = []

        def step():
            self.answers.append(call())
            time.sleep(PACE)

        super().__init__(name, step)


def rpc_caller(port, method, params):
    call, _ = http_caller(port, "POST", "/json_rpc", json.dumps({"jsonrpc": "2.0", "id": 1, "method": method,
                                                                "params": params}))

    def result():
        answer = json.loads(call())
        check("result" in answer, "%s answered %r" % (method, answer.get("error")))
        check_eq(answer["result"].get("status"), "OK", "%s status" % method)
        return answer["result"]

    return result


def zmq_caller(node, method, params):
    import zmq
    ctx = zmq.Context()
    req = ctx.socket(zmq.REQ)
    req.setsockopt(zmq.LINGER, 0)
    req.setsockopt(zmq.RCVTIMEO, int(scaled(30) * 1000))
    req.connect("tcp://127.0.0.1:%d" % node.zmq_port)
    text = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params})

    def call():
        req.send_string(text)
        answer = json.loads(req.recv())
        check("result" in answer, "ZMQ %s answered %r" % (method, answer.get("error")))
        return answer["result"]

    return call


def blocks_bin(port, genesis):
    call, _ = http_caller(port, "POST", "/get_blocks.bin",
                          codec.ps_dumps({"block_ids": bytes.fromhex(genesis), "start_height": 0, "prune": False}),
                          "application/octet-stream")

    def answer():
        a = codec.ps_loads(call())
        check_eq(a.get("status"), b"OK", "/get_blocks.bin status")
        check_eq(len(a["output_indices"]), len(a["blocks"]), "/get_blocks.bin output index lists")
        return [b["block"].hex() for b in a["blocks"]], a["current_height"]

    return answer


def headers_range(port, c):
    def call():
        end = c.json("/get_height")["height"] - 1  # chains here only grow, so the range stays
        headers = rpc_caller(port, "get_block_headers_range", {"start_height": 0, "end_height": end})()["headers"]
        return [h["hash"] for h in headers]

    return call


def start_readers(suite, node):
    c = node.client()
    port, restricted = node.rpc_port, node.restricted_port
    genesis = suite.genesis()
    height, _ = http_caller(port, "GET", "/get_height")
    readers = [
        Reader("/get_height", lambda: json.loads(height())),
        Reader("get_block_count", rpc_caller(port, "get_block_count", {})),
        Reader("get_last_block_header", rpc_caller(port, "get_last_block_header", {})),
        Reader("get_info", rpc_caller(port, "get_info", {})),
        Reader("/get_blocks.bin", blocks_bin(port, genesis)),
        Reader("/get_blocks.bin restricted", blocks_bin(restricted, genesis)),
        Reader("get_block_headers_range", headers_range(port, c)),
    ]
    if suite.opts.zmq == "ON":
        readers += [
            Reader("ZMQ get_height", zmq_caller(node, "get_height", {})),
            Reader("ZMQ get_info", zmq_caller(node, "get_info", {})),
            Reader("ZMQ get_last_block_header", zmq_caller(node, "get_last_block_header", {})),
            Reader("ZMQ get_blocks_fast", zmq_caller(node, "get_blocks_fast", {"block_ids": [genesis],
                                                                                "start_height": 0, "prune": False})),
        ]
    return readers


def judge(reader, chains):
    """Each answer stands for one chain the node had."""
    name = reader.name
    for a in reader.answers:
        if name == "/get_height":
            check_eq(a["status"], "OK", "/get_height status")
            ok = chains.top_of_one(a["height"], a["hash"])
        elif name == "get_block_count":
            ok = a["count"] in chains.heights()
        elif name == "ZMQ get_height":
            ok = a["height"] in chains.heights()
        elif name in ("get_last_block_header", "ZMQ get_last_block_header"):
            h = a["block_header" if name.startswith("get") else "header"]
            ok = chains.top_of_one(h["height"] + 1, h["hash"]) and h["depth"] == 0
            if "cumulative_difficulty" in h:
                ok = ok and h["cumulative_difficulty"] == chains.cumulative[h["hash"]]
        elif name in ("get_info", "ZMQ get_info"):
            i = a if name == "get_info" else a["info"]
            ok = (chains.top_of_one(i["height"], i["top_block_hash"]) and
                  i["cumulative_difficulty"] == chains.cumulative[i["top_block_hash"]])
        elif name.startswith("/get_blocks.bin"):
            blobs, current = a
            ok = current >= len(blobs) and any(
                len(s) >= len(blobs) and all(chains.blob[s[h]] == blobs[h] for h in range(len(blobs)))
                for s in chains.states)
        elif name == "get_block_headers_range":
            ok = chains.prefix_of_one(a)
        else:  # ZMQ get_blocks_fast: each block names its parent, and each has its index lists
            blocks, lists = a["blocks"], a["output_indices"]
            ok = len(lists) == len(blocks) and all(
                len(lists[k]) == len(b["block"]["tx_hashes"]) + 1 for k, b in enumerate(blocks))
            parents = [b["block"]["prev_id"] for b in blocks[1:]]
            ok = ok and any(len(s) >= len(blocks) and s[:len(parents)] == parents for s in chains.states)
        check(ok, "%s: an answer that stands for no chain the node had: %s" % (name, str(a)[:300]))


def everyone_answered(readers):
    """Waits until every reader has answered since now."""
    marks = [len(r.answers) for r in readers]
    wait_until("every reader to answer", lambda: all(len(r.answers) > m or r.error for r, m in zip(readers, marks)),
               scaled(60), 0.01)
    for r in readers:
        check(r.error is None, "%s failed: %r" % (r.name, r.error))


def mine(suite, c, address):
    suite.clock.advance(ROUND_SPACING)
    return mining.mine_round(c, address, 7)


GREW = "LMDB Mapsize increased."


def grew_for(node, since, line, what):
    """Checks that the write which logged the line starting with `line` grew
    the map: its thread logged a growth after offset `since` of the log and
    before that line. A growth on another thread does not count: the pool's
    passes, due whenever the clock moves, grow it too, as often as the idle
    loop comes round in real time."""
    def written():
        log = node.log_text()
        at = log.find("\t" + line, since)
        return (log, at) if at >= 0 else None

    log, at = wait_until("the log line of %s" % what, written, scaled(30), 0.01)
    start = log.rfind("\n", 0, at) + 1
    thread = log[start:at].split("\t")[1]
    ours = [x for x in log[since:start].splitlines() if x.split("\t")[1:2] == [thread]]
    check(any(GREW in x for x in ours), "%s did not grow the map; its thread %s logged: %s" % (what, thread, ours))


def switches(suite, node, source, chains, readers, address, grows):
    """With `grows`, each submission and switch must have grown the map."""
    c, s = node.client(), source.client()
    for n in range(SWITCHES):
        fork = c.json("/get_height")["height"]
        for _ in range(SUBMITTED):
            everyone_answered(readers)
            since = len(node.log_text())
            r = mine(suite, c, address)
            if grows:
                first = r["first_height"]
                grew_for(node, since, "HTP round accepted: heights %d-%d," % (first, first + len(r["ids"]) - 1),
                         "the round submitted at height %d" % first)
            chains.record()
        for _ in range(SUBMITTED + 1):
            mine(suite, s, address)
        top = c.json("/get_height")["hash"]
        candidate = s.json("/get_height")["hash"]
        everyone_answered(readers)
        since = len(node.log_text())
        answer = c.rpc("adopt_zeld_branch", {"expected_tip": top, "candidate_tip": candidate,
                                             "rounds": mining.rounds_from(s, fork)})
        check_eq(answer.get("status"), "OK", "switch %d" % n)
        check_eq(c.json("/get_height")["hash"], candidate, "the top after switch %d" % n)
        if grows:
            grew_for(node, since, "Switched to an alternative chain: old top %s " % top, "switch %d" % n)
        chains.record()
    everyone_answered(readers)


def setup(suite):
    suite.clock = Clock(os.path.join(suite.workdir, "clock"))
    env, suite.grow_arm = armed_beside_clock(suite.clock, os.path.join(suite.workdir, "grow"), "map_growth",
                                             GROW_SOURCE, "map growth")
    env["ZELD_MAP_GROWTH_ARM"] = suite.grow_arm
    suite.n = suite.node("reader", extra_args=["--log-level", "0"])
    suite.n.extra_env.update(env)
    c, s = mining.beside_a_source(suite, suite.n, BASE_ROUNDS, ROUND_SPACING)
    suite.chains = Chains(c)
    suite.chains.record()


def phase(suite, what, grows=False):
    t0 = time.monotonic()
    readers = start_readers(suite, suite.n)
    try:
        switches(suite, suite.n, suite.s, suite.chains, readers, suite.address, grows)
    finally:
        for r in readers:
            r.stop()
    for r in readers:
        judge(r, suite.chains)
    print("%s: %d chains, %.1f s; answers: %s" %
          (what, len(suite.chains.states), time.monotonic() - t0,
           ", ".join("%s %d" % (r.name, len(r.answers)) for r in readers)), flush=True)


def branch_switches(suite):
    phase(suite, "branch switches and submissions")


def beside_map_growth(suite):
    grown = suite.n.log_text().count(GREW)
    with open(suite.grow_arm, "w"):
        pass
    try:
        phase(suite, "the same beside map growth", grows=True)
    finally:
        os.remove(suite.grow_arm)
    print("the store's map grew %d times" % (suite.n.log_text().count(GREW) - grown), flush=True)


if __name__ == "__main__":
    Suite().run(setup, branch_switches, beside_map_growth)
