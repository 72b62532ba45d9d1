#!/usr/bin/env python3
"""The ZeroMQ JSON-RPC interface of the real node: answers that match the HTTP
interface's, an unknown method and malformed JSON."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest.node import Skip, Suite, check, check_eq  # noqa: E402


def zmq_requests(suite):
    if suite.opts.zmq != "ON":
        raise Skip("this build has no ZeroMQ interface")
    import zmq

    node = suite.node().start()
    http = node.client()
    with node.zmq_rpc() as req:

        def call(text):
            req.send_string(text)
            try:
                return json.loads(req.recv_string())
            except zmq.Again:
                raise AssertionError("no ZMQ answer to %r" % text[:80])

        def request(method, params=None, request_id=1):
            return json.dumps({"jsonrpc": "2.0", "id": request_id, "method": method, "params": params or {}})

        height = http.json("/get_height")["height"]
        got = call(request("get_height", request_id=7))
        check_eq(got["id"], 7, "get_height: the id comes back")
        check_eq(got["result"]["height"], height, "get_height over ZMQ and HTTP")

        info = http.json("/get_info")
        got = call(request("get_info", request_id="x"))
        check_eq(got["id"], "x", "get_info: the id comes back")
        check("error" not in got, "get_info answered an error: %r" % got.get("error"))
        result = got["result"]["info"]
        for field in ("height", "difficulty", "cumulative_difficulty", "tx_count", "top_block_hash", "start_time"):
            check_eq(result[field], info[field], "get_info %s over ZMQ and HTTP" % field)
        # HTTP says 0 for a synchronized node; ZMQ never less than the height.
        check_eq(result["target_height"], max(info["height"], info["target_height"]), "get_info target_height")
        # and the version without the build's suffix
        check_eq(result["version"], info["version"].split("-")[0], "get_info version")

        got = call(request("no_such_method"))
        check_eq(got["id"], 1, "unknown method: the id comes back")
        check_eq(got["error"]["code"], 1, "unknown method: error code")
        check_eq(got["error"]["error_str"], "Invalid request type", "unknown method: error kind")
        check_eq(got["error"]["message"], "\"no_such_method\" is not a valid request.", "unknown method: message")

        got = call("{\"jsonrpc\": \"2.0\", \"id\": 3, \"method\": ")
        check_eq(got["id"], None, "malformed JSON: no id")
        check_eq(got["error"]["code"], 1, "malformed JSON: error code")
        check_eq(got["error"]["error_str"], "Malformed json", "malformed JSON: error kind")
        check_eq(got["error"]["message"], "Failed to parse the json request", "malformed JSON: message")

        # The interface still serves after the errors.
        check_eq(call(request("get_height"))["result"]["height"], height, "get_height after the errors")


if __name__ == "__main__":
    Suite().run(zmq_requests)
