#!/usr/bin/env python3
"""Every console command, typed at the node's own console (in process), on a
chain with rounds: with the lock and read rules fatal, a command whose
handlers break either ends the node, so each must answer and the node stay
up. Each command comes right after a change of the store, so that no answer
is served from what an earlier one left in memory: the top round is popped
and the other of two rounds mined on one parent imported in its place, so
each command meets another top than the one before it, for the cost of an
import rather than of a mined round."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import mining  # noqa: E402
from zeldtest.node import Suite, check, check_eq, scaled, wait_until  # noqa: E402

COMMANDS = [
    "print_height", "print_pl", "print_pl_stats", "print_cn", "print_net_stats", "print_bc 0 3", "print_bc -3",
    "print_block 1", "print_tx 0000000000000000000000000000000000000000000000000000000000000000",
    "is_key_image_spent 0000000000000000000000000000000000000000000000000000000000000000", "mining_status",
    "print_pool", "print_pool_sh", "print_pool_stats", "diff", "status", "print_status", "limit", "out_peers",
    "in_peers", "hard_fork_info", "bans", "banned 10.0.0.1", "output_histogram", "print_coinbase_tx_sum 0 5",
    "alt_chain_info", "bc_dyn_stats 3", "sync_info", "rpc_payments", "version", "check_blockchain_pruning",
    "save", "flush_cache bad-txs", "pop_blocks 3", "print_height",
]
ROUND_BLOCKS = 3  # three-lane rounds


def top_round(c, address, other=None):
    """Mines a round on the top and returns it as get_zeld_round gives it;
    with `other`, a round of the same parent, one of a later second, so that
    its blocks are not the other's."""
    if other is not None:
        wait_until("a job of a later second than the other round's",
                   lambda: mining.job(c, address)["timestamp"] > other["timestamp"], 10)
    mined = mining.mine_round(c, address, 7)
    parent = c.rpc("get_block_header_by_height", {"height": mined["first_height"] - 1})["block_header"]["hash"]
    r = c.rpc("get_zeld_round", {"start_height": mined["first_height"], "previous_block": parent})
    check_eq(r["last_block"], mined["ids"][-1], "the round read back ends at its last member")
    return dict(r, timestamp=mined["job"]["timestamp"])


class TopSwitch:
    """Puts the other of two rounds on the top: a pop of the one there (none
    when a pop_blocks command has taken it) and an import, two writes of the
    store and a top no command met just before."""

    def __init__(self, c, rounds):
        self.c, self.rounds, self.next = c, rounds, 0

    def __call__(self):
        if self.c.json("/get_height")["hash"] in (r["last_block"] for r in self.rounds):
            answer = self.c.json("/pop_blocks", {"nblocks": ROUND_BLOCKS})
            check_eq(answer.get("status"), "OK", "the pop of the top round")
        r = self.rounds[self.next]
        answer = self.c.rpc("import_zeld_round", {"blocks": r["blocks"], "transactions": r.get("transactions", [])})
        check_eq(answer.get("status"), "OK", "the import of the other round")
        check_eq(self.c.json("/get_height")["hash"], r["last_block"], "the top after the import")
        self.next ^= 1


def every_command_in_process(suite):
    node = suite.node("interactive")
    address = mining.wallet_address(suite.need_wallet())
    args = [a for a in node.launch_args() if a != "--non-interactive"]
    node.log_offset = 0
    with open(node.stdout_path, "ab") as out, open(node.stderr_path, "ab") as err:
        node.proc = subprocess.Popen(args, env=node.env(), stdin=subprocess.PIPE, stdout=out, stderr=err,
                                     close_fds=True)
    node.wait_ready(60)
    c = node.client()
    mining.mine_round(c, address, 7)
    first = top_round(c, address)
    check_eq(c.json("/pop_blocks", {"nblocks": ROUND_BLOCKS}).get("status"), "OK", "the pop of the first top round")
    second = top_round(c, address, first)
    check(second["last_block"] != first["last_block"], "two rounds on one parent")
    switch = TopSwitch(c, [first, second])

    def printed():
        with open(node.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    for i, command in enumerate(COMMANDS):
        switch()
        mark = "mark-%d" % i
        node.proc.stdin.write(("%s\nhelp %s\n" % (command, mark)).encode())
        node.proc.stdin.flush()
        wait_until("the answer of %r" % command,
                   lambda: node.proc.poll() is not None or ("Unknown command: %s" % mark).lower() in printed().lower(),
                   60, 0.05)
        check(node.proc.poll() is None, "the node ended on %r: %s" % (command, open(node.stderr_path).read()[-600:]))
    node.proc.stdin.write(b"exit\n")
    node.proc.stdin.flush()
    check(node.proc.wait(scaled(60)) == 0, "exit code after exit")
    node.proc.stdin.close()
    node.proc = None
    log = node.log_text()
    for word in ("began a second read snapshot", "was taken inside a read transaction", "was taken by a holder of",
                 "Writer rule"):
        check(word not in log, "a broken rule in the log: %s" % word)


if __name__ == "__main__":
    Suite().run(every_command_in_process)
