#!/usr/bin/env python3
"""The anonymity-network options: good tx-proxy and anonymous-inbound values start the (offline) node, bad
ones stop start-up with their message."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest.node import Suite, check, check_eq, free_port, port_open, scaled  # noqa: E402

ONION = "zeldpeer" * 7 + ".onion"
I2P = "zeldpeer" * 6 + "zeld.b32.i2p"
# The option messages are errors of the net categories, which the default level keeps quiet.
LOUD = ["--log-level", "0,net:ERROR,net.p2p:ERROR"]


def good_values_start(suite):
    inbound = free_port()
    node = suite.node("good", extra_args=LOUD + [
        "--tx-proxy", "tor,127.0.0.1:9050,100,disable_noise",
        "--tx-proxy", "i2p,socks5://127.0.0.1:4447,",
        "--anonymous-inbound", "%s,127.0.0.1:%d,10" % (ONION, inbound),
        "--add-peer", ONION,
    ])
    node.start()
    check_eq(node.client().json("/get_info")["status"], "OK", "get_info with both zones")
    # The node never goes online: the hidden service's port stays closed.
    check(not port_open(inbound), "anonymous inbound port %d is listening" % inbound)
    log = node.log_text()[node.log_offset:]
    check("--tx-proxy" not in log, "a tx-proxy complaint in the log")
    node.stop()


def bad_values_stop_start_up(suite):
    cases = [
        (["--tx-proxy", "tor"], "No ip:port given for --tx-proxy"),
        (["--tx-proxy", "TOR,127.0.0.1:9050"], "Invalid network for --tx-proxy"),
        (["--tx-proxy", "tor,127.0.0.1:9050,0"], "Invalid max connections given to --tx-proxy"),
        (["--tx-proxy", "tor,127.0.0.1:9050,1,disable_noise,2"], "Too many ',' characters given to --tx-proxy"),
        (["--tx-proxy", "tor,socks4://me:pw@127.0.0.1:9050"],
         "Invalid --tx-proxy value: User or pass was provided unexpectedly"),
        (["--anonymous-inbound", "198.51.100.1,127.0.0.1:32883"],
         "Invalid inbound address (198.51.100.1) for --anonymous-inbound: invalid type"),
        (["--anonymous-inbound", ONION + ",32883"], "No local port given for --anonymous-inbound"),
        (["--anonymous-inbound", ONION + ",127.0.0.1:32883"],
         "Listed --anonymous-inbound without listing any --tx-proxy"),
        (["--add-peer", I2P], "Set outgoing peer for i2p but did not set --tx-proxy"),
    ]
    for i, (args, message) in enumerate(cases):
        node = suite.node("bad%d" % i, extra_args=LOUD + args)
        proc = subprocess.run(node.args(), env=node.env(), stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=scaled(60))
        check(proc.returncode != 0, "%s: exit code 0" % args)
        text = node.log_text() + proc.stdout + proc.stderr
        check(message in text, "%s: no %r in the log or output" % (args, message))
        check(not port_open(node.rpc_port), "%s: RPC port still open" % args)


if __name__ == "__main__":
    Suite().run(good_values_start, bad_values_stop_start_up)
