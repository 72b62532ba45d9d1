#!/usr/bin/env python3
"""The JSON and JSON-RPC front of a fresh node: chain queries, envelope errors
and what the restricted port withholds."""

import json
import os
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest.node import Suite, check, check_eq  # noqa: E402


def chain_queries(suite):
    node = suite.node().start()
    suite.main = node
    c = node.client()
    genesis = suite.genesis()

    info = c.json("/get_info")
    check_eq((info["status"], info["height"], info["top_block_hash"]), ("OK", 1, genesis), "/get_info")
    h = c.json("/get_height")
    check_eq((h["status"], h["height"]), ("OK", 1), "/get_height")
    if "hash" in h:
        check_eq(h["hash"], genesis, "/get_height hash")

    count = c.rpc("get_block_count")
    check_eq((count["status"], count["count"]), ("OK", 1), "get_block_count")
    last = c.rpc("get_last_block_header")
    check_eq(last["status"], "OK", "get_last_block_header status")
    check_eq((last["block_header"]["hash"], last["block_header"]["height"]), (genesis, 0), "last header")
    first = c.rpc("get_block_header_by_height", {"height": 0})
    check_eq(first["status"], "OK", "get_block_header_by_height status")
    check_eq(first["block_header"]["hash"], genesis, "header at height 0")

    version = c.rpc("get_version")
    check_eq(version["status"], "OK", "get_version")
    check(version.get("version", 0) > 0, "get_version gives a version")
    fork = c.rpc("hard_fork_info")
    check_eq(fork["status"], "OK", "hard_fork_info")
    check("version" in fork, "hard_fork_info gives a version")


def envelope_errors(suite):
    c = suite.main.client()
    answer = c.rpc_envelope("no_such_method", {}, request_id="req-7")
    check_eq(answer["error"]["code"], -32601, "unknown method code")
    check_eq(answer["id"], "req-7", "unknown method keeps the id")

    for body, code, want_id in ((b"this is not json", -32700, 0), (b"{}", -32600, None)):
        status, raw = c.raw("POST", "/json_rpc", body, {"Content-Type": "application/json"})
        check_eq(status, 200, "HTTP status of %r" % body)
        answer = json.loads(raw)
        check_eq(answer["error"]["code"], code, "error code of %r" % body)
        if want_id is not None:
            check_eq(answer["id"], want_id, "id of %r" % body)

    status, _ = c.raw("POST", "/get_info?x=1", b"{}", {"Content-Type": "application/json"})
    check_eq(status, 404, "/get_info with a query")
    err = c.rpc_error("generateblocks", {"amount_of_blocks": 1, "wallet_address": "x"})
    check_eq(err["code"], -13, "generateblocks on the main network")
    check_eq(c.json("/get_height")["height"], 1, "nothing generated")


def restricted_port(suite):
    r = suite.main.client(restricted=True)
    check_eq(r.json("/get_info")["status"], "OK", "restricted get_info")
    status, _ = r.raw("POST", "/stop_daemon", b"{}", {"Content-Type": "application/json"})
    check_eq(status, 404, "restricted /stop_daemon")
    err = r.rpc_error("generateblocks", {"amount_of_blocks": 1, "wallet_address": "x"})
    check_eq(err["code"], -32601, "restricted generateblocks")
    # The node is still up on both ports.
    check_eq(suite.main.client().json("/get_info")["status"], "OK", "normal port after the restricted calls")


def log_categories_apply_at_once(suite):
    """Each request after /set_log_categories answered is logged as the new
    list says, on whichever worker serves it: none keeps a former decision."""
    node = suite.main
    c = node.client()

    def requests_logged(count):
        before = len(node.log_text())
        with ThreadPoolExecutor(max_workers=4) as pool:
            answers = list(pool.map(lambda _: node.client().json("/get_info")["status"], range(count)))
        check_eq(answers, ["OK"] * count, "/get_info answers")
        return sum(1 for line in node.log_text()[before:].splitlines() if "HTTP [127.0.0.1] POST /get_info" in line)

    # The level-0 list lets some categories log at INFO, so the request line's
    # check reaches the category list rather than stopping at the bound.
    for categories, logged in (("0", 0), ("0,daemon.rpc:INFO", 8), ("0", 0), ("0,daemon.rpc:INFO", 8)):
        answer = c.json("/set_log_categories", {"categories": categories})
        check_eq(answer["status"], "OK", "/set_log_categories %s" % categories)
        check_eq(requests_logged(8), logged, "request lines logged under %r" % answer["categories"])
    c.json("/set_log_categories", {"categories": "0"})


if __name__ == "__main__":
    Suite().run(chain_queries, envelope_errors, restricted_port, log_categories_apply_at_once)
