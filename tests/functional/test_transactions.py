#!/usr/bin/env python3
"""A transaction's life: refused garbage, a spend of a matured coinbase into
the pool, its inclusion by the next round, and the refused double spend: a
second transaction spending the same output (the same key image) is refused
by the pool while the first waits there, so that the round mined next carries
the first alone, and again once the first is mined."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import mining, spending  # noqa: E402
from zeldtest.node import Suite, check, check_eq, wait_until  # noqa: E402

ROUNDS = 26


def flags_set(answer):
    return sorted(k for k, v in answer.items() if isinstance(v, bool) and v and k != "untrusted")


def garbage(suite):
    node = suite.n = suite.node().start()
    suite.c = node.client()
    suite.address = mining.wallet_address(suite.need_wallet())
    # Refusals no flag names: "Failed", an empty reason and every flag false.
    for what, request in (("odd-length hex", {"tx_as_hex": "abc"}), ("no hex", {"tx_as_hex": "zz"}),
                          ("no transaction, unchecked", {"tx_as_hex": "00", "do_sanity_checks": False})):
        answer = suite.c.json("/send_raw_transaction", request)
        check_eq((answer["status"], answer.get("reason", ""), flags_set(answer)), ("Failed", "", []), what)


def mature(suite):
    for _ in range(ROUNDS):
        mining.mine_round(suite.c, suite.address, 7)
    check_eq(suite.c.json("/get_height")["height"], 1 + 3 * ROUNDS, "height after the rounds")


def spend_request(suite, height=1):
    """A spend of the coinbase of block `height`, its ring from the node."""
    return spending.spend_request(suite.c, suite.address, height)


def signed_spend(suite, request):
    return spending.signed_spend(suite.need_wallet(), request)


def expect_double_spend(c, tx, what):
    answer = c.json("/send_raw_transaction", {"tx_as_hex": tx["tx_blob"]})
    check_eq((answer["status"], answer.get("double_spend")), ("Failed", True), "%s: %r" % (what, answer))


def spend(suite):
    c = suite.c
    request = spend_request(suite)
    suite.tx = signed_spend(suite, request)
    # The same output once more: another transaction (a fresh transaction key)
    # with the same key image.
    suite.second = signed_spend(suite, request)
    check_eq(suite.second["key_image"], suite.tx["key_image"], "the second spend's key image")
    check(suite.second["tx_hash"] != suite.tx["tx_hash"], "the second spend is another transaction")
    answer = c.json("/send_raw_transaction", {"tx_as_hex": suite.tx["tx_blob"], "do_not_relay": False})
    check_eq((answer["status"], flags_set(answer)), ("OK", []), "sending the spend: %r" % answer)

    pool = c.json("/get_transaction_pool")
    check_eq([t["id_hash"] for t in pool.get("transactions", [])], [suite.tx["tx_hash"]], "pool contents")
    got = c.json("/get_transactions", {"txs_hashes": [suite.tx["tx_hash"]]})["txs"][0]
    check(got["in_pool"], "in_pool of the sent transaction")
    spent = c.json("/is_key_image_spent", {"key_images": [suite.tx["key_image"]]})
    check_eq(spent["spent_status"], [2], "key image spent in the pool")
    expect_double_spend(c, suite.second, "the second spend while the first is in the pool")
    pool = c.json("/get_transaction_pool")
    check_eq([t["id_hash"] for t in pool.get("transactions", [])], [suite.tx["tx_hash"]],
             "pool after the second spend")

    # The relay runs after the answer; a stop before it leaves the transaction
    # local, which templates leave out.
    wait_until("the sent transaction relayed",
               lambda: c.json("/get_transactions", {"txs_hashes": [suite.tx["tx_hash"]]})["txs"][0].get("relayed"), 10)

    # A clean restart keeps the pool.
    suite.n.stop()
    suite.n.start()
    c = suite.c = suite.n.client()
    pool = c.json("/get_transaction_pool")
    check_eq([t["id_hash"] for t in pool.get("transactions", [])], [suite.tx["tx_hash"]], "pool after a restart")
    check_eq(c.json("/is_key_image_spent", {"key_images": [suite.tx["key_image"]]})["spent_status"], [2],
             "key image after a restart")
    # The start checks the pooled transaction again, in the default log.
    lines = suite.n.log_text()[suite.n.log_offset:].splitlines()
    checks = [line.split("\t")[-1] for line in lines if "\tINFO\tglobal\t" in line and "pooled transaction" in line]
    check_eq(len(checks), 2, "the pool check's start and end lines: %r" % checks)
    check(re.fullmatch(r"Checking the 1 pooled transaction again for version \d+", checks[0]) is not None,
          "the start line: %r" % checks[0])
    check(re.fullmatch(r"Checked the 1 pooled transaction again in \d+\.\d s: 1 kept, 0 dropped", checks[1]) is not None,
          "the end line: %r" % checks[1])


def mined(suite):
    c = suite.c
    r = mining.mine_round(c, suite.address, 7)
    last_height = r["first_height"] + 2
    last = c.rpc("get_block", {"height": last_height})
    check_eq(last.get("tx_hashes", []), [suite.tx["tx_hash"]], "the last member carries the transaction")
    for h in (r["first_height"], r["first_height"] + 1):
        check_eq(c.rpc("get_block", {"height": h}).get("tx_hashes", []), [], "member %d carries nothing" % h)
    got = c.json("/get_transactions", {"txs_hashes": [suite.tx["tx_hash"]]})["txs"][0]
    check_eq((got["in_pool"], got["block_height"]), (False, last_height), "the mined transaction")
    check_eq(c.json("/is_key_image_spent", {"key_images": [suite.tx["key_image"]]})["spent_status"], [1],
             "key image spent in the chain")
    check_eq(c.json("/get_transaction_pool").get("transactions", []), [], "pool after the round")

    # A transaction the chain already holds is known, not admitted again: the
    # node answers it is not relayed and the pool stays empty.
    again = c.json("/send_raw_transaction", {"tx_as_hex": suite.tx["tx_blob"]})
    check_eq((again["status"], again["not_relayed"], again["reason"]), ("OK", True, "Not relayed"),
             "the same transaction again: %r" % again)
    check_eq(c.json("/get_transaction_pool").get("transactions", []), [], "pool after sending it again")
    check_eq(c.json("/is_key_image_spent", {"key_images": [suite.tx["key_image"]]})["spent_status"], [1],
             "key image after sending it again")
    expect_double_spend(c, suite.second, "the second spend once the first is mined")
    check_eq(c.json("/get_transaction_pool").get("transactions", []), [], "pool after the second spend")


if __name__ == "__main__":
    Suite().run(garbage, mature, spend, mined)
