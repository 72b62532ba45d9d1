#!/usr/bin/env python3
"""A node stopped with a client still connected starts again at once on the
same ports, after a clean stop and after a kill; a port that a live node
holds is refused with the option, the port and the reason on the console,
before anything is made."""

import http.client
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest.node import Suite, check, check_eq, scaled  # noqa: E402
from zeldtest.startup import run_to_exit  # noqa: E402

RESTART_LIMIT = 10  # seconds for the second start to answer


def keep_alive(node):
    """One request on a connection that stays open, as a wallet's would."""
    conn = http.client.HTTPConnection("127.0.0.1", node.rpc_port, timeout=scaled(10))
    conn.request("POST", "/get_info", body=b"{}", headers={"Content-Type": "application/json"})
    resp = conn.getresponse()
    check_eq(resp.status, 200, "get_info on the kept connection")
    resp.read()
    return conn


def restart_on_same_ports(node, stop):
    ports = node.ports()
    conn = keep_alive(node)
    stop()
    # No retry on fresh ports: the second start must get the same ones.
    node._spawn()
    node.wait_ready(RESTART_LIMIT)
    check_eq(node.ports(), ports, "ports of the second start")
    check_eq(node.client().json("/get_info")["status"], "OK", "get_info after the restart")
    conn.close()


def after_a_clean_stop(suite):
    node = suite.node(zmq_pub=True).start()
    suite.n = node
    restart_on_same_ports(node, lambda: node.stop(signal.SIGTERM))


def after_a_kill(suite):
    node = suite.n
    restart_on_same_ports(node, node.kill)


def a_taken_port_is_refused(suite):
    live = suite.n
    second = suite.node("second")
    second.rpc_port = live.rpc_port
    code, console = run_to_exit(second)
    check_eq(code, 1, "exit code of a node on a taken port")
    port = live.rpc_port
    check("--rpc-bind-port %d: another program listens on 127.0.0.1:%d" % (port, port) in console,
          "the option, the address and port and the reason on the console: %r" % console[-2000:])
    check(not os.path.exists(second.data_dir), "no data directory made on a taken port")
    check_eq(live.client().json("/get_info")["status"], "OK", "the live node still answers")
    live.stop(signal.SIGTERM)


if __name__ == "__main__":
    Suite().run(after_a_clean_stop, after_a_kill, a_taken_port_is_refused)
