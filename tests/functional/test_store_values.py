#!/usr/bin/env python3
"""Values of a cleanly stopped store damaged in place, where no page check can
see them: a mined key image rewritten in its table, and the bytes of a stored
transaction's parts and of its list of output indices. A start on a key image
lost from the top six blocks is refused with exit 1 and a line naming the
height, so its output is never spent again (a spend buried deeper is past
what a start reads back); a damaged transaction is answered with the
damage error by every call that would serve it, never "OK" with other bytes."""

import json
import os
import shutil
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import codec, mining, spending, store_faults  # noqa: E402
from zeldtest.node import RpcError, Suite, check, check_eq, wait_until  # noqa: E402
from zeldtest.startup import run_to_exit  # noqa: E402

ROUNDS = 26  # the spent coinbase matures
DAMAGE = "The store is damaged: "


class Base:
    """Data directories after a clean stop: `top` with the spend in the top
    block, `below` once two more rounds buried it under the blocks a start
    checks; the spend, its round, and what each call served there intact."""
    top = below = None
    tx = second = None
    round_start = spend_height = None
    coinbase_id = None
    intact = {}


def tx_id_of(c, tx_hash):
    """The store's serial number of a transaction: the count of those stored
    before it, block by block (the miner transaction first)."""
    n = 0
    for h in range(c.json("/get_height")["height"]):
        block = c.rpc("get_block", {"height": h})
        ids = [block["miner_tx_hash"]] + block.get("tx_hashes", [])
        if tx_hash in ids:
            return n + ids.index(tx_hash)
        n += len(ids)
    raise AssertionError("%s is not in the chain" % tx_hash)


def calls(c):
    """Each call that serves the spend or the coinbase of block 1, and what
    it served: (name, answer) or (name, the error's text)."""
    out = {}

    def uri(name, path, body, binary=False):
        status, raw = c.raw("POST", path, body, {"Content-Type": "application/octet-stream" if binary else
                                                 "application/json"})
        if status != 200:
            out[name] = ("HTTP %d" % status, raw.decode(errors="replace"))
            return
        answer = codec.ps_loads(raw) if binary else json.loads(raw)
        check(answer.get("status") in ("OK", b"OK"), "%s: status %r" % (name, answer.get("status")))
        out[name] = served(name, answer)

    for name, hashes, prune in (("transactions", [Base.tx["tx_hash"]], False),
                                ("transactions pruned", [Base.tx["tx_hash"]], True),
                                ("coinbase", [Base.coinbase_id], False)):
        uri(name, "/get_transactions", json.dumps({"txs_hashes": hashes, "prune": prune}).encode())
    for name, prune in (("blocks.bin", False), ("blocks.bin pruned", True)):
        uri(name, "/get_blocks.bin", codec.ps_dumps({"start_height": Base.spend_height, "prune": prune}), True)
    uri("o_indexes.bin", "/get_o_indexes.bin", codec.ps_dumps({"txid": bytes.fromhex(Base.tx["tx_hash"])}), True)
    try:
        answer = c.rpc("get_zeld_round", {"start_height": Base.round_start,
                                          "previous_block": c.rpc("get_block_header_by_height", {
                                              "height": Base.round_start - 1})["block_header"]["hash"]})
        out["zeld round"] = (answer["blocks"], answer["transactions"])
    except RpcError as e:
        out["zeld round"] = ("error %s" % e.code, e.message)
    return out


def served(name, answer):
    """The data fields of an answer, which a damaged store must never alter."""
    if "o_indexes" in name:
        return answer["o_indexes"]
    if "blocks" in name:
        return ([(b["block"], [t if isinstance(t, bytes) else t.get("blob") for t in b.get("txs", [])])
                 for b in answer["blocks"]], [[i["indices"] for i in o["indices"]] for o in answer["output_indices"]])
    return [(t.get("as_hex"), t.get("pruned_as_hex"), t.get("prunable_as_hex"), t.get("output_indices"))
            for t in answer["txs"]]


def build_chain(suite):
    node = suite.node("base").start()
    c = node.client()
    address = mining.wallet_address(suite.need_wallet())
    for _ in range(ROUNDS):
        mining.mine_round(c, address, 7)
    request = spending.spend_request(c, address)
    Base.tx = spending.signed_spend(suite.need_wallet(), request)
    Base.second = spending.signed_spend(suite.need_wallet(), request)
    check_eq(Base.second["key_image"], Base.tx["key_image"], "the second spend's key image")
    answer = c.json("/send_raw_transaction", {"tx_as_hex": Base.tx["tx_blob"], "do_not_relay": False})
    check_eq(answer["status"], "OK", "sending the spend: %r" % answer)
    # Templates leave out a transaction the relay, which runs after the answer, has not yet taken.
    wait_until("the spend relayed",
               lambda: c.json("/get_transactions", {"txs_hashes": [Base.tx["tx_hash"]]})["txs"][0].get("relayed"), 10)
    r = mining.mine_round(c, address, 7)
    Base.round_start = r["first_height"]
    Base.spend_height = r["first_height"] + 2
    check_eq(c.rpc("get_block", {"height": Base.spend_height}).get("tx_hashes"), [Base.tx["tx_hash"]],
             "the round's last member carries the spend")
    check_eq(c.json("/get_height")["height"], Base.spend_height + 1, "the spend is in the top block")
    Base.coinbase_id = c.rpc("get_block", {"height": 1})["miner_tx_hash"]
    node.stop()
    Base.top = os.path.join(suite.workdir, "top")
    shutil.copytree(node.data_dir, Base.top)

    node.start()
    for _ in range(2):
        mining.mine_round(c, address, 7)
    Base.intact = calls(c)
    for name, value in Base.intact.items():
        check(not (isinstance(value, tuple) and isinstance(value[0], str) and value[0].startswith(("HTTP", "error"))),
              "%s on the intact store: %r" % (name, value))
    Base.spend_tx_id = tx_id_of(c, Base.tx["tx_hash"])
    Base.coinbase_tx_id = tx_id_of(c, Base.coinbase_id)
    node.stop()
    Base.below = os.path.join(suite.workdir, "below")
    shutil.copytree(node.data_dir, Base.below)


def node_on(suite, name, base, extra=()):
    node = suite.node(name, extra_args=list(extra))
    shutil.copytree(base, node.data_dir)
    return node, store_faults.data_file(node.data_dir)


def lost_key_image(suite):
    """The spend's key image rewritten in its table to another value: the
    table's pages stay whole and sorted, so only the start's check of the top
    blocks sees it. The start is refused, with and without --db-salvage; the
    mended store starts, and the second spend of the output is refused."""
    image = bytes.fromhex(Base.tx["key_image"])
    for what, extra in (("plain", ()), ("salvage", ("--db-salvage",))):
        node, path = node_on(suite, "key-image-" + what, Base.top, extra)
        store = store_faults.Store(path)
        places = [(n, at) for n in store.data_leaves("spent_keys") for at in find_all(store.page(n), image)]
        check_eq(len(places), 1, "%s: the key image's place in its table" % what)
        page, at = places[0]
        offset = page * store.page_size + at
        store_faults.flip(path, offset, 1)
        code, _, err = run_to_exit(node, timeout=60, apart=True)
        check(code >= 0, "%s: the node died of signal %s" % (what, -code))
        check_eq(code, 1, "%s: exit code of the start" % what)
        line = ("Refusing to start on a damaged blockchain store: " + DAMAGE + "the key image %s that the "
                "transaction %s of the block at height %d spends is not among the spent key images"
                % (Base.tx["key_image"], Base.tx["tx_hash"], Base.spend_height))
        # Standard error alone: the log and standard output hold it too, but
        # a user who runs the start sees what it ended with there.
        check(any(line in l for l in err.splitlines()), "%s: the line naming the height on standard error in %r"
              % (what, err[-800:]))

        store_faults.flip(path, offset, 1)  # mended
        node.start()
        c = node.client()
        check_eq(c.json("/is_key_image_spent", {"key_images": [Base.tx["key_image"]]})["spent_status"], [1],
                 "%s: the mined key image is spent" % what)
        answer = c.json("/send_raw_transaction", {"tx_as_hex": Base.second["tx_blob"]})
        check_eq((answer["status"], answer.get("double_spend")), ("Failed", True), "%s: the second spend" % what)
        check_eq(c.json("/get_transaction_pool").get("transactions", []), [], "%s: the pool" % what)
        node.stop()


def key_image_below_the_top(suite):
    """The same lost key image with rounds mined on top of its spend: three
    blocks above it, the spend is among the six top blocks a start checks,
    and the start is refused; six above, it is the seventh from the top, past
    them, and the node starts."""
    image = bytes.fromhex(Base.tx["key_image"])
    address = mining.wallet_address(suite.need_wallet())
    for above, masks, refused in ((3, (7,), True), (6, (7, 7), False)):
        node, path = node_on(suite, "key-image-%d-above" % above, Base.top)
        node.start()
        c = node.client()
        for mask in masks:
            mining.mine_round(c, address, mask)
        check_eq(c.json("/get_height")["height"], Base.spend_height + 1 + above, "%d blocks above" % above)
        node.stop()
        store = store_faults.Store(path)
        places = [(n, at) for n in store.data_leaves("spent_keys") for at in find_all(store.page(n), image)]
        check_eq(len(places), 1, "%d above: the key image's place in its table" % above)
        store_faults.flip(path, places[0][0] * store.page_size + places[0][1], 1)
        if refused:
            code, _, err = run_to_exit(node, timeout=60, apart=True)
            check_eq(code, 1, "%d above: exit code of the start" % above)
            check("is not among the spent key images" in err and
                  "of the block at height %d spends" % Base.spend_height in err,
                  "%d above: the line naming the height on standard error in %r" % (above, err[-800:]))
        else:
            node.start()
            check_eq(node.client().json("/get_height")["height"], Base.spend_height + 1 + above,
                     "%d above: the height served" % above)
            node.stop()
        shutil.rmtree(node.data_dir)


def find_all(data, needle):
    out, at = [], data.find(needle)
    while at >= 0:
        out.append(at)
        at = data.find(needle, at + 1)
    return out


def value_place(store, table, tx_id):
    """(offset in the file, size) of a stored value small enough to lie in its leaf."""
    place = store.value_of(table, struct.pack("<Q", tx_id))
    check(place is not None, "the %s value of tx id %d lies in its leaf" % (table, tx_id))
    page, offset, size = place
    return page * store.page_size + offset, size


def damaged_transactions(suite):
    """One store per damage, each started and asked by every call that serves
    the damaged transaction: a call reading the damaged bytes answers the
    damage (HTTP 500 with its line, or -5), every other one the intact data."""
    spend, coinbase = Base.tx["tx_hash"], Base.coinbase_id
    everything = set(Base.intact)
    cases = [
        # (name, table, tx id, damage, calls that read the damaged bytes, the transaction named)
        # /get_transactions reads both parts even for a pruned answer.
        ("the spend's prunable part", "txs_prunable", Base.spend_tx_id, "middle",
         {"transactions", "transactions pruned", "blocks.bin", "zeld round"}, spend),
        ("the spend's pruned part", "txs_pruned", Base.spend_tx_id, "tail",
         {"transactions", "transactions pruned", "blocks.bin", "blocks.bin pruned", "zeld round"}, spend),
        ("the coinbase's pruned part", "txs_pruned", Base.coinbase_tx_id, "tail", {"coinbase"}, coinbase),
        ("the spend's output indices, one short", "tx_outputs", Base.spend_tx_id, "shorter",
         {"transactions", "transactions pruned", "blocks.bin", "blocks.bin pruned", "o_indexes.bin"}, None),
    ]
    for name, table, tx_id, how, readers, named in cases:
        node, path = node_on(suite, "value-" + table + "-" + str(tx_id), Base.below)
        store = store_faults.Store(path)
        offset, size = value_place(store, table, tx_id)
        if how == "middle":
            store_faults.flip(path, offset + size // 2, 1)
        elif how == "tail":
            # In the last output's commitment, or a coinbase's extra: the prefix still parses.
            store_faults.flip(path, offset + size - 2, 1)
        else:
            # The node's size field, just before its 8-byte key: an entry fewer, the page still whole.
            with open(path, "r+b") as f:
                f.seek(offset - 16)
                f.write(struct.pack("<H", size - 8))
        node.start()
        got = calls(node.client())
        for call in sorted(everything):
            answer = got[call]
            if call in readers:
                check(isinstance(answer, tuple) and isinstance(answer[1], str) and DAMAGE in answer[1],
                      "%s: %s answered %.300r, not the damage" % (name, call, answer))
                check(answer[0] in ("HTTP 500", "error -5"), "%s: %s answered %r" % (name, call, answer[0]))
                if named:
                    check(named in answer[1], "%s: %s names the transaction: %r" % (name, call, answer[1]))
            else:
                check_eq(answer, Base.intact[call], "%s: %s" % (name, call))
        check(DAMAGE in node.log_text()[node.log_offset:], "%s: the damage is in the log" % name)
        check(node.proc.poll() is None, "%s: the node ended" % name)
        node.stop()


if __name__ == "__main__":
    Suite().run(build_chain, lost_key_image, key_image_below_the_top, damaged_transactions)
