#!/usr/bin/env python3
"""A node's first start on a volume without room for a new store, and a start
on a store that lacks one of the node's tables.

- small volumes: tmpfs volumes of 8 KiB to 2 MiB filled full, the data
  directory not there yet or an empty folder: exit 1 within 10 s, no signal,
  one line on standard error naming the volume and the lack of space, and
  nothing left that the start made; the same data directory on a larger volume then serves.
- a store without its lock file on a full volume: refused in one line, the
  data directory as it was.
- a missing table: a node's store with one of its tables dropped by LMDB
  itself, and an LMDB environment without any table: exit 1, one line
  naming the file and the table (with --db-salvage too), the data file byte
  for byte."""

import ctypes
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from test_start_causes import Base, build_base, entries, run_apart  # noqa: E402
from zeldtest import store_faults  # noqa: E402
from zeldtest.node import Suite, check, check_eq, scaled  # noqa: E402
from zeldtest.small_fs import SmallFs, need_root  # noqa: E402

KIB = 1024
VOLUMES = [8 * KIB, 16 * KIB, 32 * KIB, 48 * KIB, 64 * KIB, 80 * KIB, 2048 * KIB]
# Every table a start opens before it serves; txs_prunable_tip is made by the
# writable open, as stores older than it lack it.
TABLES = ["blocks", "block_info", "block_heights", "txs", "txs_pruned", "txs_prunable", "txs_prunable_hash",
          "tx_indices", "tx_outputs", "output_txs", "output_amounts", "spent_keys", "txpool_meta", "txpool_blob",
          "alt_blocks", "hf_versions", "properties", "drav_policy_states_v1", "drav_policy_locks_v1",
          "drav_policy_undo_v1"]
MDB_NEXT = 8
MEANING = "it is not this node's store, or another program changed it"


def first_start(node, extra=()):
    """The node's start to its end, bounded: exit code, stdout, stderr."""
    try:
        return run_apart(node, extra, timeout=10)
    except subprocess.TimeoutExpired:
        raise AssertionError("%s: the start did not end within %.0f s" % (node.root, scaled(10)))


def small_volumes(suite):
    need_root()
    for i, size in enumerate(VOLUMES):
        node = suite.node("volume-%d" % i)
        volume = os.path.join(node.root, "volume")
        with SmallFs(volume, size) as fs:
            node.data_dir = os.path.join(volume, "data")
            empty_folder = i % 2 == 1
            if empty_folder:
                os.makedirs(node.data_dir)
            fs.fill()
            before = entries(volume)
            code, out, err = first_start(node, ["--log-file", os.path.join(node.root, "outside.log")])
            what = "%d KiB, the data directory %s" % (size // KIB, "an empty folder" if empty_folder else "not there")
            check_eq(code, 1, "%s: exit code (a signal is negative); standard error %r" % (what, err))
            lines = err.splitlines()
            check(len(lines) == 1 and ("No space left on the volume %s " % volume) in lines[0],
                  "%s: one line naming the volume and the lack of space: %r" % (what, err))
            check("/get_height" not in out and "Core initialized OK" not in out, "%s: nothing served" % what)
            made = sorted(set(entries(volume)) - set(before))
            check_eq(made, [], "%s: what the start left" % what)
            print("%s: refused with %r" % (what, lines[0]), flush=True)

            # With room, the same data directory takes a new store and serves.
            fs.unfill()
            fs.resize(64 << 20)
            node.start()
            check_eq(node.client().json("/get_height")["height"], 1, "%s, with room: the chain" % what)
            node.stop()


def lock_file_on_a_full_volume(suite):
    """A store whose lock file is gone, on a full volume: LMDB would make the
    lock file sparse and touch it through its map. Refused in one line, the
    store as it was; with room, it serves."""
    need_root()
    node = suite.node("no-lock-file")
    volume = os.path.join(node.root, "volume")
    with SmallFs(volume, 2048 * KIB) as fs:
        node.data_dir = os.path.join(volume, "data")
        shutil.copytree(Base.clean, node.data_dir, symlinks=True)
        lock = os.path.join(node.data_dir, "lmdb", "lock.mdb")
        os.remove(lock)
        fs.fill()
        before = entries(node.data_dir)
        code, out, err = first_start(node, ["--log-file", os.path.join(node.root, "outside.log")])
        line = "No space left on the volume %s for the store's lock file %s (" % (volume, lock)
        check_eq(code, 1, "exit code (a signal is negative); standard error %r" % err)
        check(len(err.splitlines()) == 1 and line in err, "one line naming the volume and the file: %r" % err)
        check_eq(entries(node.data_dir), before, "the data directory after the refusal")
        fs.unfill()
        node.start()
        check_eq(node.client().json("/get_height")["height"], 1, "with room: the chain")
        node.stop()
    print("refused with %r" % err.strip(), flush=True)


def named_tables(lib, txn):
    """The names of the environment's tables: the keys of its main table."""
    main, cur = ctypes.c_uint(), ctypes.c_void_p()
    store_faults.rc(lib.mdb_dbi_open(txn, None, 0, ctypes.byref(main)), "open the main table")
    store_faults.rc(lib.mdb_cursor_open(txn, main, ctypes.byref(cur)), "cursor")
    k, v = store_faults.MdbVal(), store_faults.MdbVal()
    names = []
    while lib.mdb_cursor_get(cur, ctypes.byref(k), ctypes.byref(v), MDB_NEXT) == 0:
        names.append(ctypes.string_at(k.mv_data, k.mv_size).decode())
    lib.mdb_cursor_close(cur)
    return names


def drop_tables(folder, names=None):
    """Drops the tables `names` (all of them when None) with LMDB's own mdb_drop."""
    def drop(lib, txn):
        nonlocal names
        if names is None:
            names = named_tables(lib, txn)
            check(set(TABLES) <= set(names), "the node's store holds its tables: %s" % names)
        for name in names:
            dbi = ctypes.c_uint()
            store_faults.rc(lib.mdb_dbi_open(txn, name.encode(), 0, ctypes.byref(dbi)), "open " + name)
            store_faults.rc(lib.mdb_drop(txn, dbi, 1), "drop " + name)
        check(not set(names) & set(named_tables(lib, txn)), "the dropped tables are gone")
    store_faults.transaction(folder, drop)


def missing_tables(suite):
    rows = [(name, [name], "lacks the table %s that this node keeps" % name) for name in TABLES]
    rows.append(("every table", None, "holds none of the tables this node keeps"))
    for i, (what, names, words) in enumerate(rows):
        node = suite.node("table-%d" % i)
        shutil.copytree(Base.clean, node.data_dir, symlinks=True)
        store = os.path.join(node.data_dir, "lmdb")
        drop_tables(store, names)
        path = os.path.join(store, "data.mdb")
        line = "The store file %s %s: %s" % (path, words, MEANING)
        for extra in ([], ["--db-salvage"]):
            # The lock file is LMDB's to write at any open; everything else stays.
            before = {p: e for p, e in entries(node.data_dir).items() if not p.endswith("lock.mdb")}
            code, out, err = first_start(node, extra + ["--log-file", os.path.join(node.root, "outside.log")])
            check_eq((code, err.splitlines()), (1, [line]), "%s dropped %s" % (what, extra))
            after = {p: e for p, e in entries(node.data_dir).items() if not p.endswith("lock.mdb")}
            check(after == before, "%s dropped %s: files changed: %s" %
                  (what, extra, sorted(p for p in set(after) | set(before) if after.get(p) != before.get(p))))
        print("%s dropped: refused" % what, flush=True)


if __name__ == "__main__":
    Suite().run(build_base, small_volumes, lock_file_on_a_full_volume, missing_tables)
