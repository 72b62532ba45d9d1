#!/usr/bin/env python3
"""Where the ZeroMQ publisher listens: a second node on the ipc path of a
live publisher is refused before it starts and leaves the first one its
subscribers; a socket file nobody listens on any more (left by a killed node,
or by a program that bound and closed it) is taken over; and the port the
system chose for tcp://127.0.0.1:0 is the one the log names."""

import json
import os
import re
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import mining  # noqa: E402
from zeldtest.node import Skip, Suite, check, check_eq, scaled, wait_until  # noqa: E402

HELP_HINT = "run tarvikd --help for the options"
TOPIC = "json-minimal-chain_main"
SUBSCRIBED = "Client subscribed to 1 chain topic(s)"
LISTENING = re.compile(r"ZMQ publisher listening on (\S+)")


def pub_node(suite, name, endpoints):
    # The publisher logs each subscription it takes (net.zmq at debug level).
    args = ["--log-level", "0,net.zmq:DEBUG"]
    for endpoint in endpoints:
        args += ["--zmq-pub", endpoint]
    return suite.node(name, extra_args=args)


def hear_round(suite, node, endpoint):
    """A subscriber that connects to `endpoint` now hears the round the node mines next."""
    import zmq

    ctx = zmq.Context()
    sub = ctx.socket(zmq.SUB)
    try:
        sub.setsockopt(zmq.LINGER, 0)
        sub.setsockopt_string(zmq.SUBSCRIBE, TOPIC)
        taken = node.log_text()[node.log_offset:].count(SUBSCRIBED)
        sub.connect(endpoint)
        wait_until("%s to take the subscription on %s" % (node.root, endpoint),
                   lambda: node.log_text()[node.log_offset:].count(SUBSCRIBED) > taken, 30, 0.05)
        r = mining.mine_round(node.client(), mining.wallet_address(suite.need_wallet()))
        if not sub.poll(int(scaled(20) * 1000)):
            raise AssertionError("no %s message on %s within 20 s of a round" % (TOPIC, endpoint))
        raw = sub.recv().decode()
        check_eq(raw.split(":", 1)[0], TOPIC, "message topic on " + endpoint)
        check_eq(json.loads(raw.split(":", 1)[1])["ids"], r["ids"], "the round's ids on " + endpoint)
    finally:
        sub.close()
        ctx.term()


def live_path_refused(suite):
    if suite.opts.zmq != "ON":
        raise Skip("this build has no ZeroMQ interface")
    path = os.path.join(suite.workdir, "pub.sock")
    endpoint = "ipc://" + path
    a = suite.a = pub_node(suite, "a", [endpoint]).start()
    hear_round(suite, a, endpoint)

    b = pub_node(suite, "b", [endpoint])
    p = subprocess.Popen(b.args(), env=b.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, close_fds=True)
    try:
        # A start that makes its data directory got past the option checks.
        wait_until("the second node to end", lambda: p.poll() is not None or os.path.exists(b.data_dir), 60, 0.05)
    finally:
        if p.poll() is None:
            p.kill()
        out, err = p.communicate()
    check(not os.path.exists(b.data_dir), "the second node went on to make its data directory")
    check_eq(p.returncode, 1, "exit code of a second node on a live publisher's path")
    check_eq(err.splitlines(),
             ["--zmq-pub %s is refused: another program listens on %s" % (endpoint, path), HELP_HINT],
             "standard error of the second node")
    check_eq(out, "", "standard output of the second node")
    # The first node kept its path: a subscriber that comes now still hears it.
    hear_round(suite, a, endpoint)


def stale_paths_replaced(suite):
    # Bound and closed, never unlinked: a file nothing listens on.
    left = os.path.join(suite.workdir, "left.sock")
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(left)
    s.close()
    check(os.path.exists(left), "the closed socket's file stays")
    b = pub_node(suite, "b2", ["ipc://" + left]).start()
    hear_round(suite, b, "ipc://" + left)
    b.stop()

    # A killed node leaves its socket file behind; the next start takes it.
    a = suite.a
    path = os.path.join(suite.workdir, "pub.sock")
    a.kill()
    check(os.path.exists(path), "the killed node's socket file stays")
    a.start()
    hear_round(suite, a, "ipc://" + path)
    a.stop()


def chosen_port_logged(suite):
    n = pub_node(suite, "any-port", ["tcp://127.0.0.1:0"]).start()
    said = LISTENING.findall(n.log_text()[n.log_offset:])
    check_eq(len(said), 1, "publisher lines in the log: %r" % said)
    port = said[0].rsplit(":", 1)[1]
    check(port.isdigit() and int(port) != 0, "a port the system chose: %s" % said[0])
    hear_round(suite, n, said[0])
    n.stop()


if __name__ == "__main__":
    Suite().run(live_path_refused, stale_paths_replaced, chosen_port_logged)
