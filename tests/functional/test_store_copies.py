#!/usr/bin/env python3
"""A node's store copied or rebuilt with LMDB's own tools, and a store whose
free list holds a record LMDB reserved and did not need:

- mdb_copy into a folder, with and without -c (compacted), and with -n into a
  single file, with and without -c: each copy starts, serves the same chain
  (its height, its top block, every block header) and takes a round;
- mdb_dump of every table loaded back by mdb_load: this LMDB's loader knows
  none of the store's own orders, so the tables it rebuilds sort their keys
  by bytes; the start is refused with one line naming a table and a page,
  never served from trees LMDB would search in the wrong order;
- a free-list record of 8 bytes whose count is 0, as LMDB's commit leaves one
  when a record it reserved turns out not needed: the node starts on it and
  takes rounds."""

import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from test_store_faults import start_or_refusal  # noqa: E402
from zeldtest import mining, store_faults  # noqa: E402
from zeldtest.node import Skip, Suite, check, check_eq, scaled  # noqa: E402
from zeldtest.startup import run_to_exit  # noqa: E402

ROUNDS = 12  # 37 blocks: tables of several pages, records on the free list


class Base:
    clean = None
    served = None
    address = None


def chain_of(c):
    """What a node serves of its chain: the height, the top block, every header."""
    info = c.json("/get_info")
    headers = [c.rpc("get_block_header_by_height", {"height": h})["block_header"]
               for h in range(info["height"])]
    return {"height": info["height"], "top": info["top_block_hash"],
            "headers": [(h["hash"], h["prev_hash"], h["timestamp"], h["reward"]) for h in headers]}


def tool(*args):
    """Runs one of LMDB's tools; its output, or a failure with its error."""
    try:
        done = subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=scaled(120))
    except FileNotFoundError:
        raise Skip("LMDB's tools are not installed (lmdb-utils): %s" % args[0])
    check_eq(done.returncode, 0, "%s: %s" % (" ".join(args), done.stderr.decode(errors="replace")))
    return done.stdout


def build_chain(suite):
    node = suite.node("base").start()
    c = node.client()
    Base.address = mining.wallet_address(suite.need_wallet())
    for _ in range(ROUNDS):
        mining.mine_round(c, Base.address, 7)
    Base.served = chain_of(c)
    node.stop()
    Base.clean = node.data_dir
    store = store_faults.Store(store_faults.data_file(Base.clean))
    check(store.meta["free"]["root"] != store_faults.NO_PAGE, "the chain's store has a free list")


def serves_the_chain(node, what):
    c = node.client()
    check_eq(chain_of(c), Base.served, "%s: the chain served" % what)
    mining.mine_round(c, Base.address, 7)
    node.stop()
    node.start()
    check_eq(node.client().json("/get_info")["height"], Base.served["height"] + 3, "%s: the round, restarted" % what)
    node.stop()


def copies(suite):
    source = os.path.join(Base.clean, "lmdb")
    for flags, single_file in (([], False), (["-c"], False), (["-n"], True), (["-n", "-c"], True)):
        what = "mdb_copy %s" % " ".join(flags + (["(one file)"] if single_file else ["(folder)"]))
        node = suite.node("copy" + "".join(flags).replace("-", "_"))
        target = os.path.join(node.data_dir, "lmdb")
        os.makedirs(target)
        if single_file:
            tool("mdb_copy", *flags, os.path.join(source, "data.mdb"), os.path.join(target, "data.mdb"))
        else:
            tool("mdb_copy", *flags, source, target)
        if "-c" in flags and single_file:
            # The copy's environment flags sit beside the free list's own: a file without a folder.
            with open(os.path.join(target, "data.mdb"), "rb") as f:
                head = f.read(2 * 4096)
            check_eq(struct.unpack_from("<H", head, 4096 + 44)[0], 0x4008, "%s: the free list's flags" % what)
        check_eq(start_or_refusal(node), None, "%s: the start" % what)
        serves_the_chain(node, what)
        shutil.rmtree(node.data_dir)


def dump_and_load(suite):
    source = os.path.join(Base.clean, "lmdb")
    dump = tool("mdb_dump", "-a", source)
    node = suite.node("loaded")
    target = os.path.join(node.data_dir, "lmdb")
    os.makedirs(target)
    loaded = subprocess.run(["mdb_load", target], input=dump, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=scaled(120))
    check_eq(loaded.returncode, 0, "mdb_load: %s" % loaded.stderr.decode(errors="replace"))
    tables = [line[len(b"database="):].decode() for line in dump.splitlines() if line.startswith(b"database=")]
    check("tx_indices" in tables and "block_heights" in tables, "the tables dumped: %r" % tables)
    result = start_or_refusal(node)
    check(result is not None, "the start on a store whose trees sort the hashes by bytes was served")
    code, console = result
    check_eq(code, 1, "exit code on the loaded store: %s" % console[-400:])
    lines = [line for line in console.splitlines() if "is damaged: table \"" in line]
    check_eq(len(lines), 1, "one line naming the table in %r" % console[-600:])
    check(" page " in lines[0] and "out of its table's order" in lines[0], "the line: %r" % lines[0])
    print("the loaded store: %s" % lines[0][lines[0].find("The store file"):], flush=True)
    shutil.rmtree(node.data_dir)


def unneeded_free_record(suite):
    """LMDB's form: a node of the free list's leaf whose key is a commit
    number, its value 8 bytes, the count 0; the free list's entry count in
    the newer meta page counts it."""
    node = suite.node("unneeded-record")
    shutil.copytree(Base.clean, node.data_dir)
    path = store_faults.data_file(node.data_dir)
    store = store_faults.Store(path)
    leaf = store.leaves(store.meta["free"])[0]
    p = bytearray(store.page(leaf))
    _number, flags, lower, upper = store_faults.Store.header(p)
    check_eq(flags & ~0x10, store_faults.P_LEAF, "the free list's first leaf")
    keys = [struct.unpack_from("<Q", key)[0] for _at, _size, _flags, key, _data in store.nodes(p)]
    key = next(k for k in range(1, keys[-1]) if k not in keys)  # freed by no commit the list still holds
    node_at = upper - 24
    check(node_at >= lower + 2, "room in the leaf for one more record")
    struct.pack_into("<HHHHQQ", p, node_at, 8, 0, 0, 8, key, 0)
    offsets = [struct.unpack_from("<H", p, 16 + 2 * i)[0] for i in range((lower - 16) // 2)]
    place = sum(1 for k in keys if k < key)
    offsets.insert(place, node_at)
    struct.pack_into("<%dH" % len(offsets), p, 16, *offsets)
    struct.pack_into("<HH", p, 12, lower + 2, node_at)
    meta_entries = store.newer * store.page_size + 16 + 24 + 32
    with open(path, "r+b") as f:
        f.seek(leaf * store.page_size)
        f.write(p)
        f.seek(meta_entries)
        entries = struct.unpack("<Q", f.read(8))[0]
        f.seek(meta_entries)
        f.write(struct.pack("<Q", entries + 1))
    check_eq(start_or_refusal(node), None, "the start on a free list with an empty record")
    serves_the_chain(node, "an empty free list record")
    # The same record counting a page it has no room for is refused.
    node_copy = suite.node("unneeded-record-counts-one")
    shutil.copytree(Base.clean, node_copy.data_dir)
    copy = store_faults.data_file(node_copy.data_dir)
    with open(copy, "r+b") as f:
        f.seek(leaf * store.page_size)
        f.write(p)
        f.seek(leaf * store.page_size + node_at + 16)
        f.write(struct.pack("<Q", 1))
        f.seek(meta_entries)
        f.write(struct.pack("<Q", entries + 1))
    code, console = run_to_exit(node_copy, timeout=scaled(60))
    check_eq(code, 1, "exit code on a record counting a page it lacks: %s" % console[-400:])
    lines = [line for line in console.splitlines() if "is damaged: table \"free list\", page %d" % leaf in line]
    check_eq(len(lines), 1, "one line naming the free list's page in %r" % console[-600:])
    check("counts 1 free pages in a record with room for 0" in lines[0], "the line: %r" % lines[0])


if __name__ == "__main__":
    Suite().run(build_chain, copies, dump_and_load, unneeded_free_record)
