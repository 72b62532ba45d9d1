#!/usr/bin/env python3
"""The ZeroMQ publisher against docs/rpc.md: a subscriber to every topic takes
the messages of mined rounds and of a pool transaction, and each key it
receives, by its path in the message's JSON, is one the document lists for
that topic; each key the document lists as always there is received where its
topic fires, and the topic the document says a round never sends stays
silent. The same holds for the transaction of the ZMQ methods and for the JSON
text of a transaction and a block. Where a row gives a hex length, or says
which hex characters are zeros from a RingCT type on, every value received
for it has them; the rows of the encrypted amounts and masks must give their
length, and are read from a type-6 transaction."""

import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import mining, spending  # noqa: E402
from zeldtest.node import Skip, Suite, check, check_eq, scaled, wait_until  # noqa: E402

ROUNDS = 26  # the first coinbase matures
SILENT = "json-full-miner_data"  # never sent where blocks join in rounds
ROW = re.compile(r"^\| `([^`]+)` \| [^|]* \| ([^|]*) \| ([^|]*) \|$")
# What a row's meaning says of its hex text: its length (by RingCT type), and its zeros from a type on.
HEX_LENGTH = re.compile(r"(\d+) hex characters(?: from type (\d+) on, else (\d+))?")
ALL_ZEROS = re.compile(r"from type (\d+) on,[^;]*? all zeros")
LAST_ZEROS = re.compile(r"from type (\d+) on the first \d+ carry [^;]*? the last (\d+) are zeros")
# Rows a wallet reads by length: the document must give it.
LENGTH_GIVEN = ("encrypted[].amount", "encrypted[].mask", "ecdhInfo[].amount", "ecdhInfo[].mask")


def documented_rows(source, title):
    """{table: {path: (meaning, note)}} from a section's tables."""
    with open(os.path.join(source, "docs", "rpc.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n## %s\n" % title, 1)[1].split("\n## ", 1)[0]
    tables = {}
    for part in section.split("\n### ")[1:]:
        name, body = part.split("\n", 1)
        rows = [ROW.match(line) for line in body.splitlines()]
        tables[name.strip()] = {m.group(1): (m.group(2), m.group(3)) for m in rows if m}
    return tables


def documented_topics(source, title="ZMQ publisher"):
    """{table: {path: conditional}} from a section's tables."""
    return {name: {path: "when " in note for path, (_, note) in rows.items()}
            for name, rows in documented_rows(source, title).items()}


def leaves(value, path="", rct_type=None):
    """(path, value, RingCT type of the transaction that holds it) for every key of a message."""
    if isinstance(value, list):
        for v in value:
            yield from leaves(v, path + "[]", rct_type)
        return
    if not isinstance(value, dict):
        return
    for part in ("ringct", "rct_signatures"):
        if isinstance(value.get(part), dict) and "type" in value[part]:
            rct_type = value[part]["type"]
    for name, v in value.items():
        key = name if not path else path + "." + name
        yield key, v, rct_type
        yield from leaves(v, key, rct_type)


def strings_in(value):
    if isinstance(value, str):
        return [value]
    return [s for v in value for s in strings_in(v)] if isinstance(value, list) else []


def check_hex_claims(message, rows, what):
    """Each value of a row that states a hex length or its zeros has them; the RingCT types it was read for."""
    types = set()
    for path, value, rct_type in leaves(message):
        meaning = rows.get(path, ("", ""))[0]
        length = HEX_LENGTH.search(meaning)
        if path.endswith(LENGTH_GIVEN):
            check(length, "%s: the document gives no length for %s: %r" % (what, path, meaning))
            types.add(rct_type)
        if not length:
            continue
        want = int(length.group(1))
        if length.group(2) and rct_type < int(length.group(2)):
            want = int(length.group(3))
        for text in strings_in(value):
            check_eq(len(text), want, "%s: the length of %s (RingCT type %s, %r)" % (what, path, rct_type, text))
        zeros = ALL_ZEROS.search(meaning)
        if zeros and rct_type >= int(zeros.group(1)):
            for text in strings_in(value):
                check_eq(text, "0" * len(text), "%s: %s of RingCT type %s" % (what, path, rct_type))
        tail = LAST_ZEROS.search(meaning)
        if tail and rct_type >= int(tail.group(1)):
            n = int(tail.group(2))
            for text in strings_in(value):
                check_eq(text[-n:], "0" * n, "%s: the last %d of %s of RingCT type %s" % (what, n, path, rct_type))
    return types


def owners(path):
    """The path and every key it lies inside: "a[].b.c" gives "a", "a[].b" and itself."""
    out = [path]
    for i, c in enumerate(path):
        if c == ".":
            out.append(path[:i][:-2] if path[:i].endswith("[]") else path[:i])
    return [p for p in out if p]


def keys_of(value, path=""):
    if isinstance(value, list):
        return {k for v in value for k in keys_of(v, path + "[]")}
    if not isinstance(value, dict):
        return set()
    out = set()
    for name, v in value.items():
        key = name if not path else path + "." + name
        out.add(key)
        out |= keys_of(v, key)
    return out


def frames(sub, wanted, what):
    """Messages until `wanted(messages)` holds, then those arriving within half a second more."""
    got = []
    while not wanted(got):
        if not sub.poll(int(scaled(20) * 1000)):
            raise AssertionError("no ZMQ message within 20 s %s; topics so far: %r" % (what, [t for t, _ in got]))
        got.append(one_frame(sub))
    while sub.poll(500):
        got.append(one_frame(sub))
    return got


def one_frame(sub):
    import zmq

    raw = sub.recv()
    check(not sub.getsockopt(zmq.RCVMORE), "a message of one frame")
    topic, sep, payload = raw.decode().partition(":")
    check_eq(sep, ":", "the frame's topic separator")
    return topic, json.loads(payload)


def subscriber(suite):
    if suite.opts.zmq != "ON":
        raise Skip("this build has no ZeroMQ interface")
    suite.documented = documented_topics(suite.opts.source)
    check_eq(sorted(suite.documented), sorted(["json-full-chain_main", "json-minimal-chain_main", SILENT,
                                               "json-full-txpool_add", "json-minimal-txpool_add"]),
             "the topics the document lists")
    # The publisher logs each subscription it takes (net.zmq at debug level).
    node = suite.n = suite.node(zmq_pub=True, extra_args=["--log-level", "0,net.zmq:DEBUG"]).start()
    import zmq

    suite.ctx = zmq.Context()
    suite.sub = suite.ctx.socket(zmq.SUB)
    suite.sub.setsockopt(zmq.LINGER, 0)
    suite.sub.setsockopt_string(zmq.SUBSCRIBE, "")
    suite.sub.connect("tcp://127.0.0.1:%d" % node.zmq_pub_port)
    wait_until("the publisher to take the subscription to every topic",
               lambda: "subscribed to 2 chain topic(s), 1 miner topic(s) and 2 txpool topic(s)"
               in node.log_text()[node.log_offset:], 30, 0.05)
    suite.received = []


def rounds_and_a_transaction(suite):
    c = suite.n.client()
    address = mining.wallet_address(suite.need_wallet())
    for _ in range(ROUNDS):
        mining.mine_round(c, address, 7)
        suite.received += frames(suite.sub, lambda got: len(got) >= 2, "of a round")
    tx = spending.signed_spend(suite.need_wallet(), spending.spend_request(c, address))
    suite.tx_hash = tx["tx_hash"]
    answer = c.json("/send_raw_transaction", {"tx_as_hex": tx["tx_blob"], "do_not_relay": False})
    check_eq(answer["status"], "OK", "sending the spend: %r" % answer)
    ids = lambda got: {e["id"] for t, p in got if t == "json-minimal-txpool_add" for e in p}
    suite.received += frames(suite.sub, lambda got: tx["tx_hash"] in ids(got), "of the sent transaction")
    mining.mine_round(c, address, 7)
    suite.received += frames(suite.sub, lambda got: len(got) >= 2, "of the round that mines it")
    check(any(t == "json-full-txpool_add" and any(p) for t, p in suite.received),
          "a full pool message with the transaction")
    suite.sub.close()
    suite.ctx.term()


def check_keys(keys, rows, what):
    check_eq(sorted(keys - set(rows)), [], "keys of %s the document does not list" % what)
    always = {k for k in rows if not any(rows.get(o, False) for o in owners(k))}
    check_eq(sorted(always - keys), [], "keys of %s the document lists as always there, never received" % what)


def keys_against_document(suite):
    seen = {}
    rows = documented_rows(suite.opts.source, "ZMQ publisher")
    types = set()
    for topic, payload in suite.received:
        check(topic in suite.documented, "a topic the document lists: %s" % topic)
        seen.setdefault(topic, set()).update(keys_of(payload))
        types |= check_hex_claims(payload, rows[topic], topic)
    check(6 in types, "the encrypted amounts read from a type-6 transaction: types %r" % sorted(types, key=str))
    for topic, rows in sorted(suite.documented.items()):
        if topic == SILENT:
            check(topic not in seen, "%s sent for a round" % topic)
            continue
        check(topic in seen, "%s fired" % topic)
        check_keys(seen[topic], rows, topic)


def other_forms(suite):
    """The ZMQ methods' transaction has the keys of the pool topic's elements;
    the text forms those of their own tables."""
    pool_rows = suite.documented["json-full-txpool_add"]
    with suite.n.zmq_rpc() as req:
        req.send_string(json.dumps({"jsonrpc": "2.0", "id": "0", "method": "get_transactions",
                                    "params": {"tx_hashes": [suite.tx_hash]}}))
        txs = json.loads(req.recv_string())["result"]["txs"]
    check_eq(list(txs), [suite.tx_hash], "the ZMQ get_transactions answer")
    check_keys(keys_of([txs[suite.tx_hash]["transaction"]]), pool_rows, "the ZMQ transaction")
    publisher_rows = documented_rows(suite.opts.source, "ZMQ publisher")["json-full-txpool_add"]
    types = check_hex_claims([txs[suite.tx_hash]["transaction"]], publisher_rows, "the ZMQ transaction")
    check_eq(types, {6}, "the RingCT type of the ZMQ transaction's encrypted amounts")
    text = documented_topics(suite.opts.source, "JSON text of transactions and blocks")
    text_rows = documented_rows(suite.opts.source, "JSON text of transactions and blocks")
    c = suite.n.client()
    entry = c.json("/get_transactions", {"txs_hashes": [suite.tx_hash], "decode_as_json": True})["txs"][0]
    as_json = json.loads(entry["as_json"])
    check_keys(keys_of(as_json), text["The transaction text"], "as_json")
    check_eq(check_hex_claims(as_json, text_rows["The transaction text"], "as_json"), {6}, "as_json's RingCT type")
    block = c.rpc("get_block", {"height": c.json("/get_height")["height"] - 1})
    check_eq(block["tx_hashes"], [suite.tx_hash], "the top block holds the transaction")
    block_json = json.loads(block["json"])
    check_keys(keys_of(block_json), text["The block text"], "the block's json")
    check_hex_claims(block_json, text_rows["The block text"], "the block's json")


if __name__ == "__main__":
    Suite().run(subscriber, rounds_and_a_transaction, keys_against_document, other_forms)
