#!/usr/bin/env python3
"""The README's "Mining a first round" with tests/functional/mine_round.py:
a fresh chain takes a two-lane round, and a second one within 180 s of it is
refused with one line that says how long to wait, not a traceback."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import mining  # noqa: E402
from zeldtest.node import Suite, check, check_eq, scaled  # noqa: E402


def two_lane_distance(suite):
    address = mining.wallet_address(suite.need_wallet())
    node = suite.node().start()
    script = os.path.join(suite.opts.source, "tests", "functional", "mine_round.py")

    def mine():
        return subprocess.run([sys.executable, script, "--address", address, "--rpc-port", str(node.rpc_port),
                               "--mask", "3"], capture_output=True, text=True, timeout=scaled(120))

    first = mine()
    check_eq(first.returncode, 0, "the first two-lane round, stderr %r" % first.stderr[-300:])
    check(first.stdout.startswith("round up to height 2: "), "the round's line: %r" % first.stdout)
    second = mine()
    check_eq(second.returncode, 1, "a second two-lane round at once")
    lines = second.stderr.splitlines()
    check(len(lines) == 1 and "Traceback" not in second.stderr, "one line, no traceback: %r" % second.stderr)
    check("at least 180 s after the last round: wait " in lines[0] and "--mask 7" in lines[0],
          "the line says how long to wait: %r" % lines[0])
    check_eq(node.client().json("/get_height")["height"], 3, "the height after the refused round")
    node.stop()


if __name__ == "__main__":
    Suite().run(two_lane_distance)
