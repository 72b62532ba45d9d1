#!/usr/bin/env python3
"""Usage tracking and the access commands of a node without payment, the
bootstrap daemon set over RPC, and a second node started with the first one
as its bootstrap daemon."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest.node import Suite, check, check_eq  # noqa: E402


def tracking(suite):
    node = suite.node().start()
    suite.main = node
    c = node.client()
    check_eq(c.rpc("rpc_access_tracking", {"clear": True})["status"], "OK", "clear")
    info = c.json("/get_info")
    check_eq((info["status"], info["credits"], info["top_hash"]), ("OK", 0, ""), "unpaid get_info")
    c.json("/gettransactions", {"txs_hashes": ["00" * 32] * 4})
    data = {e["rpc"]: e for e in c.rpc("rpc_access_tracking")["data"]}
    check_eq((data["get_info"]["count"], data["get_info"]["credits"]), (1, 1), "get_info tracked with its price")
    check_eq(data["get_transactions"]["credits"], 2, "four hashes cost two credits")

    job = c.rpc("rpc_access_info", {"client": ""})
    check_eq((job["status"], job["credits"], job["height"]), ("OK", 0, 0), "rpc_access_info without payment")
    check_eq(c.rpc("rpc_access_pay", {"paying_for": "x"})["status"], "Payment not necessary", "rpc_access_pay")
    err = c.rpc_error("rpc_access_data")
    check_eq((err["code"], err["message"]), (-21, "Payments not enabled"), "rpc_access_data")

    r = node.client(restricted=True)
    for method in ("rpc_access_tracking", "rpc_access_data", "rpc_access_account"):
        check_eq(r.rpc_error(method)["code"], -32601, "restricted " + method)
    check_eq(r.rpc("rpc_access_info")["status"], "OK", "restricted rpc_access_info")


def set_bootstrap(suite):
    c = suite.main.client()
    answer = c.json("/set_bootstrap_daemon", {"address": "127.0.0.1:1", "proxy": "socks5://127.0.0.1:1",
                                              "username": "u", "password": "not-in-the-log"})
    check_eq(answer["status"], "invalid proxy address format", "bad proxy")
    check_eq(c.json("/get_info").get("bootstrap_daemon_address", ""), "", "nothing installed")
    check_eq(c.json("/set_bootstrap_daemon", {"address": "127.0.0.1:1"})["status"], "OK", "fixed address")
    check_eq(c.json("/get_info")["bootstrap_daemon_address"], "127.0.0.1:1", "reported")
    check_eq(c.json("/set_bootstrap_daemon", {"address": ""})["status"], "OK", "removed")
    check("not-in-the-log" not in suite.main.log_text(), "the password is never logged")


def lagging_node(suite):
    first = suite.main
    second = suite.node("second", extra_args=["--bootstrap-daemon-address", "127.0.0.1:%d" % first.rpc_port]).start()
    c = second.client()
    info = c.json("/get_info")
    check_eq(info["status"], "OK", "second get_info")
    # level with its bootstrap daemon: answered locally
    check_eq((info["height"], info["untrusted"]), (1, False), "local answer")
    check_eq(info["bootstrap_daemon_address"], "127.0.0.1:%d" % first.rpc_port, "bootstrap daemon reported")
    check_eq(c.json("/get_height")["untrusted"], False, "still local")


if __name__ == "__main__":
    Suite().run(tracking, set_bootstrap, lagging_node)
