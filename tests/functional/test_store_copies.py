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
  takes rounds;
- one LMDB transaction that puts a value longer than the file into a new
  table, deletes it and drops the table: its pages are free and never
  written, so the file ends before the last page; the node starts, serves the chain, takes a
  round and restarts, and the same file cut in half is refused as cut short;
- an older meta page whose map size no process maps, which LMDB never uses:
  the node starts on it;
- flags LMDB never writes, in a key's duplicates record or in a known
  table's record: each start is refused with one line naming the table and
  the flags."""

import os
import shutil
import ctypes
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
    code, console, err = result
    check_eq(code, 1, "exit code on the loaded store: %s" % console[-400:])
    lines = [line for line in err.splitlines() if "is damaged: table \"" in line]
    check_eq((len(lines), len(err.splitlines())), (1, 1), "one line on standard error naming the table in %r" % err)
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
    code, console, err = run_to_exit(node_copy, timeout=scaled(60), apart=True)
    check_eq(code, 1, "exit code on a record counting a page it lacks: %s" % console[-400:])
    lines = [line for line in err.splitlines() if "is damaged: table \"free list\", page %d" % leaf in line]
    check_eq((len(lines), len(err.splitlines())), (1, 1),
             "one line on standard error naming the free list's page in %r" % err)
    check("counts 1 free pages in a record with room for 0" in lines[0], "the line: %r" % lines[0])



def refusal_line(node, path, what):
    code, console, err = run_to_exit(node, timeout=scaled(60), apart=True)
    check_eq(code, 1, "%s: exit code: %s" % (what, console[-400:]))
    lines = [line for line in err.splitlines() if "The store file " + path in line]
    check_eq((len(lines), len(err.splitlines())), (1, 1),
             "%s: one line on standard error naming the file in %r" % (what, err))
    return lines[0]


def free_tail(suite):
    node = suite.node("free-tail")
    shutil.copytree(Base.clean, node.data_dir)
    path = store_faults.data_file(node.data_dir)
    # A value longer than the whole file: no run of free pages holds it, so
    # LMDB takes its pages past the last one.
    before = store_faults.Store(path)
    value_size = (before.meta["last_page"] + 1) * before.page_size

    def put_delete_drop(lib, txn):
        dbi = ctypes.c_uint()
        store_faults.rc(lib.mdb_dbi_open(txn, b"scratch", 0x40000, ctypes.byref(dbi)), "open scratch")
        key, key_buf = store_faults.val(b"key")
        value, value_buf = store_faults.val(b"v" * value_size)
        store_faults.rc(lib.mdb_put(txn, dbi, ctypes.byref(key), ctypes.byref(value), 0), "put")
        store_faults.rc(lib.mdb_del(txn, dbi, ctypes.byref(key), None), "del")
        store_faults.rc(lib.mdb_drop(txn, dbi, 1), "drop")

    store_faults.transaction(os.path.dirname(path), put_delete_drop)
    store = store_faults.Store(path)
    size, pages = os.path.getsize(path), store.meta["last_page"] + 1
    check(size < pages * store.page_size, "the file ends before its last page: %d bytes, %d pages" % (size, pages))
    print("the free tail: %d bytes for %d pages of %d bytes" % (size, pages, store.page_size), flush=True)
    tool("mdb_dump", "-a", os.path.dirname(path))
    kept = path + ".as-left"
    shutil.copyfile(path, kept)
    check_eq(start_or_refusal(node), None, "the start on a store with a free tail")
    serves_the_chain(node, "a store with a free tail")

    # Pages in use past the end are still a cut.
    cut = suite.node("free-tail-cut")
    os.makedirs(os.path.join(cut.data_dir, "lmdb"))
    cut_path = store_faults.data_file(cut.data_dir)
    shutil.copyfile(kept, cut_path)
    half = size // 2 // store.page_size * store.page_size
    store_faults.truncate(cut_path, half)
    line = refusal_line(cut, cut_path, "the free-tail store cut in half")
    expected = "is %d bytes, but the store needs %d bytes (%d pages of %d bytes): it is cut short" % (
        half, pages * store.page_size, pages, store.page_size)
    check(expected in line, "the line: %r" % line)


def older_meta_map_size(suite):
    node = suite.node("older-map-size")
    shutil.copytree(Base.clean, node.data_dir)
    path = store_faults.data_file(node.data_dir)
    store = store_faults.Store(path)
    with open(path, "r+b") as f:
        f.seek((1 - store.newer) * store.page_size + 32)
        f.write(struct.pack("<Q", 1 << 52))
    stat = tool("mdb_stat", "-e", os.path.dirname(path)).decode()
    sizes = [line.split(":")[1].strip() for line in stat.splitlines() if "Map size:" in line]
    check(sizes and sizes[0] != str(1 << 52), "mdb_stat maps the newer page's size: %r" % stat)
    check_eq(start_or_refusal(node), None, "the start with an unmappable size in the older meta page")
    serves_the_chain(node, "an unmappable older map size")


def catalogue_record(store, name):
    """(page, offset of the record) of table `name` in the catalogue's leaves."""
    for leaf in store.leaves(store.meta["main"]):
        for _at, _size, flags, key, data in store.nodes(store.page(leaf)):
            if flags & store_faults.F_SUBDATA and key == name.encode():
                return leaf, data
    raise AssertionError("no table %s in the catalogue" % name)


def record_flags(suite):
    def dup_record(store):
        # The first duplicate table whose key holds a tree of its own.
        for table in ("output_amounts", "output_txs", "block_info", "block_heights", "tx_indices", "spent_keys"):
            for leaf in store.leaves(store.tables()[table]):
                for i, (_at, _size, flags, _key, data) in enumerate(store.nodes(store.page(leaf))):
                    if flags & 0x06 == 0x06:
                        return [(leaf * store.page_size + data + 4, struct.pack("<H", 0x14))], \
                            "table \"%s\", page %d: node %d's duplicates record gives flags 0x14, where the " \
                            "table's flags 0x1c give 0x10" % (table, leaf, i)
        raise AssertionError("no duplicates with a tree of their own")

    def blocks_flags(store):
        page, data = catalogue_record(store, "blocks")
        leaf = store.leaves(store.tables()["blocks"])[0]
        p = store.page(leaf)
        nodes = store.nodes(p)
        check(len(nodes) >= 2, "two keys in blocks' first leaf")
        first, second = nodes[0][4] - 8, nodes[1][4] - 8
        at = leaf * store.page_size
        return [(page * store.page_size + data + 4, struct.pack("<H", 0)),
                (at + first, p[second:second + 8]), (at + second, p[first:first + 8])], \
            "(table \"blocks\") gives flags 0x0, but the store opens that table with flags 0x8"

    for n, (what, change) in enumerate((("a duplicates record flagged as sorted duplicates", dup_record),
                                        ("blocks' record without integer keys, two keys swapped", blocks_flags))):
        node = suite.node("flags-%d" % n)
        shutil.copytree(Base.clean, node.data_dir)
        path = store_faults.data_file(node.data_dir)
        writes, text = change(store_faults.Store(path))
        with open(path, "r+b") as f:
            for at, b in writes:
                f.seek(at)
                f.write(b)
        line = refusal_line(node, path, what)
        check(text in line, "%s: the line %r" % (what, line))
        print("%s: %s" % (what, line[line.find("The store file"):]), flush=True)
        shutil.rmtree(node.data_dir)


if __name__ == "__main__":
    Suite().run(build_chain, copies, dump_and_load, unneeded_free_record, free_tail, older_meta_map_size,
                record_flags)
