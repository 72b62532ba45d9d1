"""Damage to a stopped node's store, as a disk or a copy does it: a data file
cut short, and bytes flipped in pages found by walking the store's B-trees
from its newer meta page (LMDB 0.9's file layout on a 64-bit host)."""

import ctypes
import ctypes.util
import os
import struct

from zeldtest.node import Skip

PAGE_HEADER = 16
NODE_HEADER = 8
P_BRANCH, P_LEAF, P_OVERFLOW, P_META, P_LEAF2 = 0x01, 0x02, 0x04, 0x08, 0x20
F_BIGDATA, F_SUBDATA, F_DUPDATA = 0x01, 0x02, 0x04
NO_PAGE = (1 << 64) - 1


def data_file(data_dir):
    return os.path.join(data_dir, "lmdb", "data.mdb")


class Store:
    """The pages of one data file, read on demand."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            head = f.read(PAGE_HEADER + 32)
        self.page_size = struct.unpack_from("<I", head, PAGE_HEADER + 24)[0]
        metas = [self._meta(n) for n in (0, 1)]
        self.newer = 1 if metas[1]["txnid"] > metas[0]["txnid"] else 0
        self.meta = metas[self.newer]

    def page(self, n):
        with open(self.path, "rb") as f:
            f.seek(n * self.page_size)
            return f.read(self.page_size)

    @staticmethod
    def _record(b, at):
        pad, flags, depth = struct.unpack_from("<IHH", b, at)
        root = struct.unpack_from("<Q", b, at + 40)[0]
        return {"pad": pad, "flags": flags, "depth": depth, "root": root}

    def _meta(self, n):
        p = self.page(n)
        base = PAGE_HEADER + 24
        return {"free": self._record(p, base), "main": self._record(p, base + 48),
                "last_page": struct.unpack_from("<Q", p, base + 96)[0],
                "txnid": struct.unpack_from("<Q", p, base + 104)[0]}

    @staticmethod
    def header(p):
        number, _pad, flags, lower, upper = struct.unpack_from("<QHHHH", p, 0)
        return number, flags, lower, upper

    def nodes(self, p):
        """(offset, flags, key, data offset, data size) of each node of a page."""
        _, _, lower, _ = self.header(p)
        out = []
        for i in range((lower - PAGE_HEADER) // 2):
            at = struct.unpack_from("<H", p, PAGE_HEADER + 2 * i)[0]
            lo, hi, flags, ksize = struct.unpack_from("<HHHH", p, at)
            key = p[at + NODE_HEADER:at + NODE_HEADER + ksize]
            out.append((at, lo | (hi << 16), flags, key, at + NODE_HEADER + ksize))
        return out

    def leaves(self, record):
        """The leaf pages of a tree, left to right."""
        if record["root"] == NO_PAGE:
            return []
        out, level = [], [record["root"]]
        for _ in range(record["depth"] - 1):
            below = []
            for n in level:
                for at, lo, flags, _key, _data in self.nodes(self.page(n)):
                    below.append(lo | (flags << 32))
            level = below
        out.extend(level)
        return out

    def tables(self):
        """Each named table's record, from the catalogue's leaves."""
        out = {}
        for n in self.leaves(self.meta["main"]):
            p = self.page(n)
            for _at, _size, flags, key, data in self.nodes(p):
                if flags & F_SUBDATA:
                    out[key.decode("ascii", "replace")] = self._record(p, data)
        return out

    def catalogue_page(self):
        return self.meta["main"]["root"]

    def data_leaves(self, table):
        """The leaves that hold a table's values: those of its own tree, or,
        for a table whose records all sit under one key as duplicates, the
        leaves of that key's own tree."""
        record = self.tables()[table]
        leaves = self.leaves(record)
        if not (record["flags"] & 0x04):
            return leaves
        for n in leaves:
            p = self.page(n)
            for _at, _size, flags, _key, data in self.nodes(p):
                if flags & F_SUBDATA and flags & F_DUPDATA:
                    return self.leaves(self._record(p, data))
        return leaves

    def value_of(self, table, key):
        """(page, offset, size) of the value of `key` in the leaves of a
        table without duplicates, when the value lies inside its leaf."""
        for n in self.leaves(self.tables()[table]):
            p = self.page(n)
            for _at, size, flags, k, data in self.nodes(p):
                if k == key and not flags & F_BIGDATA:
                    return n, data, size
        return None


    def trees(self):
        """(name, record) of each table's tree and of each set of duplicates
        with a tree of its own, named "<table> duplicates"."""
        out = []
        for table, record in sorted(self.tables().items()):
            out.append((table, record))
            if record["flags"] & 0x04:
                for n in self.leaves(record):
                    p = self.page(n)
                    out += [(table + " duplicates", self._record(p, data)) for _at, _size, flags, _key, data
                            in self.nodes(p) if flags & F_SUBDATA and flags & F_DUPDATA]
        return out

    def pages_with_room(self):
        """One page of each kind whose upper bound lies above its lower one,
        as {kind: (table, page, offset of its header in the page)}: a branch,
        a leaf, the sub-page of a key's inline duplicates and a page of
        fixed-size duplicates."""
        found = {}

        def room(p, at):
            _, _, lower, upper = self.header(p[at:at + PAGE_HEADER])
            return upper > lower

        for name, record in self.trees():
            if record["root"] == NO_PAGE:
                continue
            level = [record["root"]]
            for _ in range(record["depth"]):
                below = []
                for n in level:
                    p = self.page(n)
                    _, flags, _, _ = self.header(p)
                    if flags & P_BRANCH:
                        below += [lo | (f << 32) for _at, lo, f, _key, _data in self.nodes(p)]
                        kind = "branch"
                    elif flags & P_LEAF2:
                        kind = "fixed duplicates"
                    else:
                        kind = "leaf"
                        for _at, size, f, _key, data in self.nodes(p):
                            if f & F_DUPDATA and not f & F_SUBDATA and room(p, data):
                                found.setdefault("sub-page", (name, n, data))
                    if room(p, 0):
                        found.setdefault(kind, (name, n, 0))
                level = below
        return found


def flip(path, offset, count=8):
    """Inverts `count` bytes at `offset`."""
    with open(path, "r+b") as f:
        f.seek(offset)
        b = f.read(count)
        f.seek(offset)
        f.write(bytes(x ^ 0xff for x in b))


def flip_in_page(store, page, where):
    """Flips 8 bytes of `page`: in its header, in its node area (just above
    its upper bound, where the node headers lie) or at its end."""
    p = store.page(page)
    _, _, _, upper = Store.header(p)
    at = {"header": 8, "nodes": min(upper, store.page_size - 8), "end": store.page_size - 8}[where]
    flip(store.path, page * store.page_size + at)


def truncate(path, size):
    with open(path, "r+b") as f:
        f.truncate(size)


# LMDB itself, through liblmdb, for stores written as LMDB writes them.
class MdbVal(ctypes.Structure):
    _fields_ = [("mv_size", ctypes.c_size_t), ("mv_data", ctypes.c_void_p)]


def val(data):
    """An MDB_val over a copy of `data`, with the buffer that keeps it alive."""
    buf = ctypes.create_string_buffer(data, len(data))
    return MdbVal(len(data), ctypes.cast(buf, ctypes.c_void_p)), buf


def lmdb():
    name = ctypes.util.find_library("lmdb") or "liblmdb.so.0"
    try:
        return ctypes.CDLL(name)
    except OSError:
        raise Skip("liblmdb is not loadable")


def rc(code, what):
    if code:
        raise AssertionError("%s failed with LMDB code %d" % (what, code))


def transaction(folder, work):
    """One write transaction of LMDB's own on the store in `folder`: work(lib, txn), then commit."""
    lib = lmdb()
    env = ctypes.c_void_p()
    rc(lib.mdb_env_create(ctypes.byref(env)), "env_create")
    rc(lib.mdb_env_set_maxdbs(env, 32), "maxdbs")
    rc(lib.mdb_env_open(env, folder.encode(), 0, 0o644), "env_open")
    txn = ctypes.c_void_p()
    rc(lib.mdb_txn_begin(env, None, 0, ctypes.byref(txn)), "txn_begin")
    try:
        work(lib, txn)
        rc(lib.mdb_txn_commit(txn), "commit")
    except BaseException:
        lib.mdb_txn_abort(txn)
        raise
    finally:
        lib.mdb_env_close(env)
