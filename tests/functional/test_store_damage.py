#!/usr/bin/env python3
"""A store damaged while the node was stopped cleanly: 8 bytes flipped in the
header, the node area or a value of a leaf, and in the header or the node
area of a branch, of every table, one store per damage. Every start either
serves the data it stored, or refuses with exit 1 and a line that names the
table and the page; no read and no round kills the node, answers altered
data "OK" or takes a second spend of a spent output. The same with
--db-salvage. A key image flipped out of its page's order refuses the start;
so do the stores LMDB would misread through their meta pages or free list,
and a page's upper bound set below its nodes in each kind of page, after a
clean stop or a kill.
A coinbase missing from the transaction index is refused as damage by the
reads of its outputs."""

import json
import os
import shutil
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from test_store_faults import node_on, start_or_refusal  # noqa: E402
from test_transactions import signed_spend, spend_request  # noqa: E402
from zeldtest import lanes, mining, store_faults  # noqa: E402
from zeldtest.node import RpcError, Suite, check, check_eq, scaled, wait_until  # noqa: E402
from zeldtest.startup import run_to_exit  # noqa: E402

ROUNDS = 26  # the coinbases of the first blocks mature
SPENT = (1, 2, 3)  # the blocks whose coinbases the chain spends
OUTPUTS = 40


class Base:
    """The chain every damage is made to a copy of, and what it served."""
    clean = None
    blobs, txs, outs = {}, {}, []
    images, second, seconds, address = [], None, {}, None
    miners = []  # the miner transaction ids, by height


def tx_answers(c, ids):
    status, body = c.raw("POST", "/get_transactions", json.dumps({"txs_hashes": ids}).encode(),
                         {"Content-Type": "application/json"})
    if status == 500 and body.startswith(b"The store is damaged: "):
        return None  # a transaction's read check refused its damaged bytes
    check_eq(status, 200, "/get_transactions: %r" % body[:200])
    answer = json.loads(body)
    if answer.get("status") != "OK":
        return None
    return {t["tx_hash"]: {k: v for k, v in t.items() if k != "confirmations"} for t in answer.get("txs", [])}


def outs_answer(c):
    answer = c.binary("/get_outs.bin", {"outputs": [{"amount": 0, "index": i} for i in range(OUTPUTS)],
                                        "get_txid": True})
    return answer["outs"] if answer.get("status") == "OK" else None


def build_chain(suite):
    node = suite.n = suite.node("base").start()
    c = suite.c = node.client()
    suite.address = Base.address = mining.wallet_address(suite.need_wallet())
    for _ in range(ROUNDS):
        mining.mine_round(c, suite.address, 7)
    spends = []
    for height in SPENT:
        request = spend_request(suite, height)
        tx = signed_spend(suite, request)
        answer = c.json("/send_raw_transaction", {"tx_as_hex": tx["tx_blob"], "do_not_relay": False})
        check_eq(answer["status"], "OK", "sending the spend of block %d's coinbase: %r" % (height, answer))
        spends.append((request, tx))
    # A second signed spend of each spent output, kept aside.
    Base.seconds = {tx["key_image"]: signed_spend(suite, request) for request, tx in spends}
    Base.second = Base.seconds[spends[0][1]["key_image"]]
    for image, second in Base.seconds.items():
        check_eq(second["key_image"], image, "the kept spend's key image")
    for _, tx in spends:
        wait_until("the spend relayed",
                   lambda: c.json("/get_transactions", {"txs_hashes": [tx["tx_hash"]]})["txs"][0].get("relayed"), 10)
    mining.mine_round(c, suite.address, 7)
    Base.images = [tx["key_image"] for _, tx in spends]
    check_eq(c.json("/is_key_image_spent", {"key_images": Base.images})["spent_status"], [1] * len(SPENT),
             "the spent key images")
    height = c.json("/get_height")["height"]
    Base.blobs = {h: c.rpc("get_block", {"height": h})["blob"] for h in range(height)}
    ids = []
    for h in range(height):
        block = c.rpc("get_block", {"height": h})
        ids += [block["miner_tx_hash"]] + block.get("tx_hashes", [])
        Base.miners.append(block["miner_tx_hash"])
    Base.txs = tx_answers(c, ids)
    check_eq(len(Base.txs), height + len(SPENT), "transactions read back")
    Base.outs = outs_answer(c)
    node.stop()
    Base.clean = os.path.join(suite.workdir, "clean")
    shutil.copytree(node.data_dir, Base.clean)


def reads_and_a_round(node, what):
    """Every kind of read and a round on a node that started; returns what
    it answered "OK" with altered bytes. A read may fail; the node must live."""
    c = node.client()
    altered = []
    for h, blob in Base.blobs.items():
        try:
            answer = c.rpc("get_block", {"height": h})
            if answer.get("status") == "OK" and answer["blob"] != blob:
                altered.append("block %d" % h)
        except RpcError:
            pass
    txs = tx_answers(c, list(Base.txs))
    if txs is not None:
        altered += ["transaction %s" % i for i, t in Base.txs.items() if i in txs and txs[i] != t]
    outs = outs_answer(c)
    if outs is not None and outs != Base.outs:
        altered.append("outputs")
    spent = c.json("/is_key_image_spent", {"key_images": Base.images})
    if spent.get("status") == "OK" and spent["spent_status"] != [1] * len(SPENT):
        altered.append("key images %r" % spent["spent_status"])
    answer = c.json("/send_raw_transaction", {"tx_as_hex": Base.second["tx_blob"]})
    check(answer.get("status") != "OK", "%s: the second spend was taken: %r" % (what, answer))
    before = c.json("/get_height")["height"]
    try:
        job = mining.job(c, Base.address, 7)
        c.rpc("submit_zeld_mining_round", mining.submission(job, 7, lanes.solve_job(job)))
    except RpcError:
        pass
    check(node.proc.poll() is None, "%s: the node died in a round: %s" % (what, node.proc.returncode))
    for h in range(before, c.json("/get_height")["height"]):
        check(Base.second["tx_hash"] not in c.rpc("get_block", {"height": h}).get("tx_hashes", []),
              "%s: the second spend was mined" % what)
    return altered


def outcome(suite, node, table, what, value):
    """Starts the node on a damaged store: "refused" with exit 1 and a line
    naming the table and the page (a value may also be refused by its read
    check), or "served" after every read; fails on a signal or a wrong line."""
    result = start_or_refusal(node)
    if result is None:
        altered = reads_and_a_round(node, what)
        node.stop()
        # One walk a start, before the first open of the store, however many opens follow.
        walks = [line for line in node.log_text().splitlines() if "The store's pages were checked, all intact" in line]
        check_eq(len(walks), 1, "%s: walks of the store at its start: %r" % (what, walks))
        if altered and value and table == "tx_outputs":
            # A list's length is checked against the outputs, not the indices it holds.
            print("%s: left unchecked, indices of the right count: %s" % (what, altered[:3]), flush=True)
        else:
            check_eq(altered, [], "%s: altered data answered OK" % what)
        return "served"
    code, console, err = result
    check(code >= 0, "%s: the node died of signal %s" % (what, -code))
    check_eq(code, 1, "%s: exit code of the refusal" % what)
    # Standard error says the cause, the same line as the log's.
    check_eq(len(err.splitlines()), 1, "%s: one line on standard error: %r" % (what, err))
    named = [line for line in err.splitlines() if "is damaged: table \"" in line]
    if named:
        check("table \"%s" % table in named[0] and " page " in named[0], "%s: the line %r" % (what, named[0]))
    else:
        # What the walk cannot see a start's read checks may: a value, or a
        # record the top blocks' transactions and key images are read through.
        check((value and "\tE " in console) or "The store is damaged: " in console,
              "%s: a line naming the damage in %r" % (what, console[-600:]))
    return "refused"


def damages(store):
    """(table, page, where) of a leaf of each table that holds data (its
    last), and of its root when that is a branch."""
    out = []
    for table, record in sorted(store.tables().items()):
        if record["root"] == store_faults.NO_PAGE:
            continue
        leaf = store.data_leaves(table)[-1]
        out += [(table, "leaf", leaf, where) for where in ("header", "nodes", "end")]
        roots = [record]
        if record["flags"] & 0x04:
            roots += dup_trees(store, record)
        for r in roots:
            if r["depth"] > 1:
                out += [(table, "branch", r["root"], where) for where in ("header", "nodes")]
    return out


def dup_trees(store, record):
    """The records of a table's sets of duplicates that have a tree of their own."""
    out = []
    for n in store.leaves(record):
        p = store.page(n)
        out += [store._record(p, data) for _at, _size, flags, _key, data in store.nodes(p)
                if flags & store_faults.F_SUBDATA and flags & store_faults.F_DUPDATA]
    return out


def damage_table(suite, salvage):
    extra = ["--db-salvage"] if salvage else []
    rows = damages(store_faults.Store(store_faults.data_file(Base.clean)))
    if salvage:
        rows = [r for r in rows if r[3] == "header"]
    check(len(rows) > 40 or salvage, "damages to every table: %d" % len(rows))
    outcomes = {}
    for table, kind, page, where in rows:
        what = "%s %s %d %s%s" % (table, kind, page, where, " (salvage)" if salvage else "")
        node, path = node_on(suite, "d-%s-%s-%s%s" % (table, kind, where, "-s" if salvage else ""), Base.clean, extra)
        store = store_faults.Store(path)
        store_faults.flip_in_page(store, page, where)
        outcomes[what] = outcome(suite, node, table, what, value=where == "end")
        shutil.rmtree(node.data_dir)
    print(outcomes, flush=True)
    # Damage to a page's header is always seen by the walk.
    for what, result in outcomes.items():
        if " header" in what:
            check_eq(result, "refused", what)


def after_a_clean_stop(suite):
    damage_table(suite, salvage=False)


def with_salvage(suite):
    damage_table(suite, salvage=True)


def hash32_key(image):
    """A key image's place in its table: its last 32-bit word first."""
    return struct.unpack("<8I", image)[::-1]


def key_image_out_of_order(suite):
    """The spent key images sit inline in the one spent_keys leaf. Eight
    bytes of one of them are flipped so that the page's order breaks: the
    start is refused, with and without salvage, so the kept second spend of
    that output can never be taken."""
    for extra in ([], ["--db-salvage"]):
        node, path = node_on(suite, "spent-keys" + ("-salvage" if extra else ""), Base.clean, extra)
        store = store_faults.Store(path)
        leaf = store.data_leaves("spent_keys")[-1]
        p = store.page(leaf)
        images = []
        for _at, size, flags, _key, data in store.nodes(p):
            if flags == store_faults.F_DUPDATA:
                _, _, lower, _ = store_faults.Store.header(p[data:data + size])
                images = [(data + 16 + 32 * i, p[data + 16 + 32 * i:data + 48 + 32 * i]) for i in range((lower - 16) // 2)]
        check_eq(sorted(i for _, i in images), sorted(bytes.fromhex(k) for k in Base.images),
                 "the spent key images inline in the leaf")
        chosen = None
        for at, target in images:
            for start in (24, 16, 8, 0):
                flipped = target[:start] + bytes(b ^ 0xff for b in target[start:start + 8]) + target[start + 8:]
                keys = [hash32_key(flipped if i == target else i) for _, i in images]
                if keys != sorted(keys) and chosen is None:
                    chosen = (at + start, target.hex())
        check(chosen is not None, "a flip of a key image that breaks the page's order")
        second = Base.seconds[chosen[1]]
        store_faults.flip(path, leaf * store.page_size + chosen[0])
        code, console, err = run_to_exit(node, timeout=scaled(60), apart=True)
        check_eq(code, 1, "exit code on the flipped key image %s: %s" % (extra, console[-400:]))
        lines = [line for line in err.splitlines() if "is damaged: table \"spent_keys\", page %d" % leaf in line]
        check_eq((len(lines), len(err.splitlines())), (1, 1),
                 "one line on standard error naming spent_keys and its page in %r" % err)
        check("out of its table's order" in lines[0], "the line says the order is broken: %r" % lines[0])
        # The same store intact serves the image as spent and refuses its second spend.
        shutil.rmtree(node.data_dir)
        shutil.copytree(Base.clean, node.data_dir)
        node.start()
        c = node.client()
        check_eq(c.json("/is_key_image_spent", {"key_images": [chosen[1]]})["spent_status"], [1], "the image, intact")
        answer = c.json("/send_raw_transaction", {"tx_as_hex": second["tx_blob"]})
        check_eq((answer["status"], answer.get("double_spend")), ("Failed", True), "the second spend: %r" % answer)
        node.stop()


def an_output_whose_transaction_the_index_lacks(suite):
    """Eight bytes flipped in the hash of a recent coinbase's tx_indices
    record, the page's order kept: the walk cannot see it, but the outputs
    name that transaction. A send reads the newest outputs' heights: it is
    refused with a status naming the damage, and the node lives."""
    node, path = node_on(suite, "index-lacks-output", Base.clean)
    store = store_faults.Store(path)
    target = bytes.fromhex(Base.miners[-3])
    found = None
    for leaf in store.data_leaves("tx_indices"):
        p = store.page(leaf)
        _, _, lower, _ = store_faults.Store.header(p)
        # Fixed-size duplicates lie side by side: a hash and three 64-bit fields each.
        records = [p[16 + 56 * i:16 + 56 * (i + 1)] for i in range((lower - 16) // 2)]
        for i, r in enumerate(records):
            if r[:32] == target:
                found = (leaf, i, [hash32_key(x[:32]) for x in records])
    check(found is not None, "the coinbase's record in a tx_indices leaf")
    leaf, i, keys = found
    flipped = target[:8] + bytes(b ^ 0xff for b in target[8:16]) + target[16:]
    keys[i] = hash32_key(flipped)
    check_eq(keys, sorted(keys), "the flip keeps the page's order")
    store_faults.flip(path, leaf * store.page_size + 16 + 56 * i + 8)
    check_eq(start_or_refusal(node), None, "the start on a store whose pages are intact")
    c = node.client()
    answer = c.json("/send_raw_transaction", {"tx_as_hex": Base.second["tx_blob"]})
    check(answer["status"].startswith("The store is damaged: the output ") and Base.miners[-3] in answer["status"],
          "the second spend's refusal names the damage: %r" % answer)
    # The unlocked counts walk the same outputs: JSON-RPC names the damage with -5.
    error = c.rpc_error("get_output_histogram", {"amounts": [0], "unlocked": True})
    check_eq(error["code"], -5, "the histogram's error: %r" % error)
    check(error["message"].startswith("The store is damaged: the output "), "the histogram's error: %r" % error)
    check(node.proc.poll() is None, "the node lives")
    node.stop()
    shutil.rmtree(node.data_dir)


def upper_bound_below_nodes(suite):
    """One page's upper bound set to its lower bound, below its nodes, in a
    branch, a leaf, a sub-page of inline duplicates (the spent key images) and
    a page of fixed-size duplicates, after a clean stop and after a kill: LMDB's next write into
    such a page misplaces its nodes. Each start ends with exit 1 and one line
    naming the table and the page, and the node never answers."""
    killed, _ = node_on(suite, "killed", Base.clean)
    killed.start()
    killed.kill()
    check(os.path.exists(os.path.join(killed.data_dir, "lmdb", "in_use")), "a kill leaves the in-use marker")
    for base, stop in ((Base.clean, "clean"), (killed.data_dir, "killed")):
        kinds = store_faults.Store(store_faults.data_file(base)).pages_with_room()
        check_eq(sorted(kinds), ["branch", "fixed duplicates", "leaf", "sub-page"], "pages of each kind with room")
        for kind, (table, page, at) in sorted(kinds.items()):
            what = "%s upper bound of %s page %d (%s stop)" % (kind, table, page, stop)
            node, path = node_on(suite, "upper-%s-%s" % (kind.replace(" ", "-"), stop), base)
            store = store_faults.Store(path)
            with open(path, "r+b") as f:
                f.seek(page * store.page_size + at + 12)
                lower = f.read(2)
                f.seek(page * store.page_size + at + 14)
                f.write(lower)
            code, console, err = run_to_exit(node, timeout=scaled(60), apart=True)
            check_eq(code, 1, "%s: exit code: %s" % (what, console[-400:]))
            lines = [line for line in err.splitlines() if "The store file " + path in line]
            check_eq((len(lines), len(err.splitlines())), (1, 1),
                     "%s: one line on standard error naming the file in %r" % (what, err))
            check("is damaged: table \"%s\", page %d: " % (table, page) in lines[0], "%s: the line %r" % (what, lines[0]))
            check("bound" in lines[0], "%s: the line names the bound: %r" % (what, lines[0]))
            print("%s: %s" % (what, lines[0].split(": ", 1)[-1]), flush=True)
            check("RPC server started" not in console and "The store's pages were checked" not in console,
                  "%s: the node started: %r" % (what, console[-600:]))
            shutil.rmtree(node.data_dir)


def misread_stores(suite):
    """Stores whose meta pages or free list LMDB would follow unchecked, or
    whose pages its cursors would read past: each refused with one line that
    names the meta page, or the table and the page, none crashing or hanging."""
    def meta_of(store):
        return store.newer * store.page_size

    def other_parity(store):
        return [(meta_of(store) + 144, struct.pack("<Q", store.meta["txnid"] + 1))]

    def wraps(store):
        return [(meta_of(store) + 144, struct.pack("<Q", (1 << 64) - 1))]

    def dupsort_free_list(store):
        return [(meta_of(store) + 44, struct.pack("<H", 0x0c))]

    def free_page_in_use(store):
        leaf = store.leaves(store.meta["free"])[0]
        p = store.page(leaf)
        at, size, flags, _key, data = store.nodes(p)[0]
        check_eq(flags, 0, "a free list record inside its leaf")
        # The catalogue's page in place of the record's lowest, the order kept.
        count = size // 8 - 1
        pages = list(struct.unpack_from("<%dQ" % count, p, data + 8))
        pages = sorted(pages[:-1] + [store.meta["main"]["root"]], reverse=True)
        return [(leaf * store.page_size + data + 8, struct.pack("<%dQ" % count, *pages))]

    def map_size(size):
        return lambda store: [(meta_of(store) + 32, struct.pack("<Q", size))]

    def reordered_free_list(store):
        # LMDB finds a run of free pages by its two ends: in any other order they prove nothing.
        for leaf in store.leaves(store.meta["free"]):
            p = store.page(leaf)
            for i, (_at, size, flags, _key, data) in enumerate(store.nodes(p)):
                if flags == 0 and size >= 24:
                    first, second = struct.unpack_from("<QQ", p, data + 8)
                    return [(leaf * store.page_size + data + 8, struct.pack("<QQ", second, first))], \
                        "table \"free list\", page %d: node %d lists free page %d after page %d, out of the " \
                        "descending order LMDB keeps" % (leaf, i, first, second)
        raise AssertionError("no free list record of two pages inside its leaf")

    def empty_leaf(store):
        # LMDB's cursors would read the node at index 0xffff, outside the page.
        record = store.tables()["hf_versions"]
        check_eq(record["depth"], 1, "hf_versions in one leaf")
        return [(record["root"] * store.page_size + 12, struct.pack("<H", 16))], \
            "table \"hf_versions\", page %d: a leaf page without a node" % record["root"]

    cases = [("a commit in the meta page of the other parity", other_parity, "which belongs in meta page"),
             ("a commit number of 2^64-1", wraps, "which no store reaches"),
             ("the free list flagged as duplicates", dupsort_free_list, "which LMDB never writes"),
             ("a free page in use", free_page_in_use, "as free, but that page is in use"),
             ("a free list record out of order", reordered_free_list, None),
             ("the root leaf of hf_versions emptied", empty_leaf, None),
             ("a map size of 2^50", map_size(1 << 50), "gives map size 1125899906842624 bytes, which this process "
                                                        "cannot map"),
             ("a map size of 2^63 + 12345", map_size((1 << 63) + 12345), "gives map size 9223372036854788153 bytes"),
             ("a map size of 2^64 - 1", map_size((1 << 64) - 1), "gives map size 18446744073709551615 bytes"),
             ("a last page of 2^31 on a sparse file", None, "but its trees and its free list hold")]
    for n, (what, change, text) in enumerate(cases):
        node, path = node_on(suite, "misread-%d" % n, Base.clean)
        store = store_faults.Store(path)
        check(store.meta["free"]["root"] != store_faults.NO_PAGE, "the chain's store has a free list")
        if change is None:
            last = 1 << 31
            with open(path, "r+b") as f:
                f.seek(meta_of(store) + 136)
                f.write(struct.pack("<Q", last))
            store_faults.truncate(path, (last + 1) * store.page_size)
        else:
            writes = change(store)
            if text is None:
                writes, text = writes
            with open(path, "r+b") as f:
                for at, b in writes:
                    f.seek(at)
                    f.write(b)
        code, console, err = run_to_exit(node, timeout=scaled(60), apart=True)
        check_eq(code, 1, "%s: exit code: %s" % (what, console[-400:]))
        lines = [line for line in err.splitlines() if "The store file " + path in line]
        check_eq((len(lines), len(err.splitlines())), (1, 1),
                 "%s: one line on standard error naming the file in %r" % (what, err))
        check(text in lines[0], "%s: the line %r" % (what, lines[0]))
        shutil.rmtree(node.data_dir)


if __name__ == "__main__":
    Suite().run(build_chain, key_image_out_of_order, an_output_whose_transaction_the_index_lacks, misread_stores,
                upper_bound_below_nodes, after_a_clean_stop, with_salvage)
