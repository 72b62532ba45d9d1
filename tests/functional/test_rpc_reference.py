#!/usr/bin/env python3
"""The curl lines of docs/rpc.md's "first hour" work as written against a
node on the default settings: each answers JSON whose status is OK and that
carries no JSON-RPC error."""

import json
import os
import shlex
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest.node import Skip, Suite, check, scaled  # noqa: E402

DEFAULT_RPC = "127.0.0.1:32881"


def first_hour_lines(source):
    with open(os.path.join(source, "docs", "rpc.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("## The first hour", 1)[1].split("\n## ", 1)[0].split("<!--", 1)[0]
    return [line for line in section.splitlines() if line.startswith("curl ")]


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
    node.stop()


if __name__ == "__main__":
    Suite().run(first_hour)
