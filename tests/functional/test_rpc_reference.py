#!/usr/bin/env python3
"""The curl lines of docs/rpc.md's "first hour" work as written against a
node on the default settings: each answers JSON whose status is OK, that
carries no JSON-RPC error and no raw bytes in its strings; the answers the
document shows to an unknown method are those the node gives; and what it
says of an output past the last and of the stripe an offline node needs
holds."""

import json
import os
import shlex
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest.node import Skip, Suite, check, check_eq, scaled  # noqa: E402

DEFAULT_RPC = "127.0.0.1:32881"


def first_hour_lines(source):
    text = document_text(source)
    section = text.split("## The first hour", 1)[1].split("\n## ", 1)[0].split("<!--", 1)[0]
    return [line for line in section.splitlines() if line.startswith("curl ")]


def document_text(source):
    with open(os.path.join(source, "docs", "rpc.md"), encoding="utf-8") as f:
        return f.read()


def raw_strings(value):
    """The strings of a decoded answer that hold control bytes: raw binary, not text."""
    if isinstance(value, dict):
        return [s for v in value.values() for s in raw_strings(v)]
    if isinstance(value, list):
        return [s for v in value for s in raw_strings(v)]
    if isinstance(value, str) and any(ord(c) < 0x20 and c not in "\n\r\t" for c in value):
        return [value[:40]]
    return []


def documented_replies(text):
    """The unknown-method replies the document shows: the JSON-RPC one, then the ZMQ one."""
    common = text.split("## Errors of every call", 1)[1].split("\n## ", 1)[0]
    blocks = [b.split("```", 1)[0] for b in common.split("```\n")[1::2]]
    envelopes = json.loads("[" + blocks[0].replace("}\n{", "},{") + "]")
    http_reply = next(e for e in envelopes if e["error"]["code"] == -32601)
    zmq_reply = json.loads(blocks[1].splitlines()[0])
    return http_reply, zmq_reply


def unknown_method(suite, node):
    http_reply, zmq_reply = documented_replies(document_text(suite.opts.source))
    got = node.client().rpc_envelope("no_such_method", request_id=http_reply["id"])
    check(got == http_reply, "JSON-RPC unknown method: the node answers %r, the document shows %r" % (got, http_reply))
    if suite.opts.zmq != "ON":
        return
    with node.zmq_rpc() as req:
        req.send_string(json.dumps({"jsonrpc": "2.0", "id": zmq_reply["id"], "method": "no_such_method", "params": {}}))
        got = json.loads(req.recv_string())
    check(got == zmq_reply, "ZMQ unknown method: the node answers %r, the document shows %r" % (got, zmq_reply))


def first_hour(suite):
    lines = first_hour_lines(suite.opts.source)
    check(len(lines) >= 7, "curl lines in the first hour: %d" % len(lines))
    try:
        subprocess.run(["curl", "--version"], capture_output=True, check=True)
    except (OSError, subprocess.CalledProcessError):
        raise Skip("no curl")
    node = suite.node().start()
    for line in lines:
        check(DEFAULT_RPC in line, "the line names the default RPC port: %s" % line)
        args = shlex.split(line.replace(DEFAULT_RPC, "127.0.0.1:%d" % node.rpc_port))
        r = subprocess.run(args, capture_output=True, timeout=scaled(30))
        check(r.returncode == 0, "curl exited %d for %s" % (r.returncode, line))
        try:
            answer = json.loads(r.stdout)
        except ValueError:
            raise AssertionError("no JSON for %s: %r" % (line, r.stdout[:200]))
        check("error" not in answer, "a JSON-RPC error for %s: %r" % (line, answer.get("error")))
        body = answer.get("result", answer)
        check(body.get("status") == "OK", "status of %s: %r" % (line, body.get("status")))
        check(not raw_strings(answer), "raw bytes in the answer to %s: %r" % (line, raw_strings(answer)))
    unknown_method(suite, node)
    documented_answers(node)
    node.stop()


def documented_answers(node):
    c = node.client()
    histogram = c.rpc("get_output_histogram", {"amounts": [0]})["histogram"]
    count = histogram[0]["total_instances"] if histogram else 0
    # One index past the last output fails the whole call, the outputs before it too.
    wanted = [{"amount": 0, "index": i} for i in range(count + 1)]
    answer = c.json("/get_outs", {"outputs": wanted})
    check(answer["status"] == "Failed" and "outs" not in answer, "/get_outs past the last output: %r" % answer)
    if count:
        check_eq(len(c.json("/get_outs", {"outputs": wanted[:-1]})["outs"]), count, "/get_outs up to the last")
    # An offline node has no target height: the stripe of its own height.
    height = c.json("/get_height")["height"]
    check_eq(c.rpc("sync_info")["next_needed_pruning_seed"], 1 + (height // 4096) % 8,
             "sync_info's next needed stripe at height %d" % height)


if __name__ == "__main__":
    Suite().run(first_hour)
