#!/usr/bin/env python3
"""The ZeroMQ publisher: one minimal chain message per mined round."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import mining  # noqa: E402
from zeldtest.node import Skip, Suite, check_eq, scaled, wait_until  # noqa: E402

TOPIC = "json-minimal-chain_main"


def chain_messages(suite):
    if suite.opts.zmq != "ON":
        raise Skip("this build has no ZeroMQ interface")
    # The publisher logs each subscription it takes (net.zmq at debug level).
    node = suite.node(zmq_pub=True, extra_args=["--log-level", "0,net.zmq:DEBUG"])
    import zmq

    node.start()
    c = node.client()
    address = mining.wallet_address(suite.need_wallet())
    ctx = zmq.Context()
    sub = ctx.socket(zmq.SUB)
    try:
        sub.setsockopt(zmq.LINGER, 0)
        sub.setsockopt_string(zmq.SUBSCRIBE, TOPIC)
        sub.connect("tcp://127.0.0.1:%d" % node.zmq_pub_port)
        wait_until("the publisher to take the subscription",
                   lambda: "Client subscribed to 1 chain topic(s)" in node.log_text()[node.log_offset:], 30, 0.05)
        for mask in (3, 7):
            r = mining.mine_round(c, address, mask)
            if not sub.poll(int(scaled(20) * 1000)):
                raise AssertionError("no %s message within 20 s of a round" % TOPIC)
            raw = sub.recv().decode()
            check_eq(raw.split(":", 1)[0], TOPIC, "message topic")
            body = json.loads(raw.split(":", 1)[1])
            check_eq(body["first_height"], r["first_height"], "first height of the round")
            check_eq(body["ids"], r["ids"], "member ids")
            check_eq(body["first_prev_id"], r["job"]["anchor"], "parent of the round")
            check_eq(sub.poll(500), 0, "one message per round")
    finally:
        sub.close()
        ctx.term()


if __name__ == "__main__":
    Suite().run(chain_messages)
