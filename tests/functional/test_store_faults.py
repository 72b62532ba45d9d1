#!/usr/bin/env python3
"""A store damaged while the node was down: a data file cut short, and bytes
flipped in the pages of the block tables, the meta pages and the catalogue.
Each start either runs on intact data, or refuses with exit 1 and a line that
names the damage; none dies of a signal, and no block is served "OK" with
bytes other than those it was stored with."""

import os
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import mining, store_faults  # noqa: E402
from zeldtest.node import RpcError, Skip, Suite, check, check_eq, scaled, wait_until  # noqa: E402
from zeldtest.startup import run_to_exit  # noqa: E402

ROUNDS = 20  # three blocks a round: a chain of 61 blocks, several leaves per table


class Base:
    """The chain every scenario damages a copy of: its data directory after a
    clean stop and after a kill, and each block's blob as the node served it."""
    clean = killed = None
    blobs = {}


def blobs_of(client):
    height = client.json("/get_height")["height"]
    return {h: client.rpc("get_block", {"height": h})["blob"] for h in range(height)}


def build_chain(suite):
    node = suite.node("base").start()
    address = mining.wallet_address(suite.need_wallet())
    c = node.client()
    for _ in range(ROUNDS):
        mining.mine_round(c, address, 7)
    Base.blobs = blobs_of(c)
    check(len(Base.blobs) > 50, "a chain of %d blocks" % len(Base.blobs))
    node.stop()
    Base.clean = os.path.join(suite.workdir, "clean")
    shutil.copytree(node.data_dir, Base.clean)
    check(not os.path.exists(os.path.join(Base.clean, "lmdb", "in_use")), "a clean stop leaves no in-use marker")
    node.start()
    node.kill()
    Base.killed = os.path.join(suite.workdir, "killed")
    shutil.copytree(node.data_dir, Base.killed)
    check(os.path.exists(os.path.join(Base.killed, "lmdb", "in_use")), "a kill leaves the in-use marker")


def node_on(suite, name, base, extra=()):
    node = suite.node(name, extra_args=list(extra))
    shutil.copytree(base, node.data_dir)
    return node, store_faults.data_file(node.data_dir)


def start_or_refusal(node):
    """Starts the node; returns None once it answers, or its exit code, its
    console and its standard error alone when it ends first."""
    node._spawn()
    client = node.client()

    def settled():
        if node.proc.poll() is not None:
            return True
        try:
            return client.json("/get_info").get("status") == "OK"
        except Exception:
            return False

    wait_until("the node to answer or end", settled, scaled(60), 0.25)
    if node.proc.poll() is None:
        return None
    code = node.proc.returncode
    node.proc = None
    with open(node.stdout_path, errors="replace") as out, open(node.stderr_path, errors="replace") as err:
        out, err = out.read(), err.read()
        return code, out + err, err


def check_served_blocks(node, what):
    """Every block is either answered with the bytes it was stored with, or
    refused with an error; never "OK" with other bytes."""
    c = node.client()
    for h, blob in Base.blobs.items():
        try:
            answer = c.rpc("get_block", {"height": h})
        except RpcError:
            continue
        check(answer.get("status") != "OK" or answer["blob"] == blob,
              "%s: block %d served OK with altered bytes" % (what, h))


def check_outcome(suite, node, what, value=False):
    """A damage to a value's bytes may also end the start with exit 1 on the
    first read that cannot use them; a damage to the pages' layout must be
    named."""
    outcome = start_or_refusal(node)
    if outcome is None:
        check_served_blocks(node, what)
        node.stop()
        return "started"
    code, console, _ = outcome
    check(code >= 0, "%s: the node died of signal %s" % (what, -code))
    check_eq(code, 1, "%s: exit code of the refusal" % what)
    check("is damaged" in console or (value and "\tE " in console),
          "%s: a line naming the damage in %r" % (what, console[-600:]))
    return "refused"


def truncated_store(suite):
    cases = [("half", lambda size, page: size // 2), ("meta pages only", lambda size, page: 2 * page),
             ("0 bytes", lambda size, page: 0)]
    for what, cut in cases:
        node, path = node_on(suite, "cut-" + what.replace(" ", "-"), Base.clean)
        store = store_faults.Store(path)
        size = os.path.getsize(path)
        new_size = cut(size, store.page_size)
        store_faults.truncate(path, new_size)
        code, console, err = run_to_exit(node, timeout=scaled(60), apart=True)
        check(code >= 0, "%s: the node died of signal %s" % (what, -code))
        check_eq(code, 1, "%s: exit code" % what)
        lines = [line for line in err.splitlines() if ("The store file " + path) in line]
        check_eq((len(lines), len(err.splitlines())), (1, 1),
                 "%s: one line on standard error naming the file in %r" % (what, err))
        if new_size == 0:
            check("is empty (0 bytes)" in lines[0], "%s: the line says the file is empty: %r" % (what, lines[0]))
        else:
            needed = (store.meta["last_page"] + 1) * store.page_size
            check("is %d bytes, but the store needs %d bytes" % (new_size, needed) in lines[0],
                  "%s: the line gives both sizes: %r" % (what, lines[0]))


def damaged_pages(suite):
    """After a kill the node walks every page before it uses the store."""
    outcomes = {}
    for table in ("blocks", "block_info", "block_heights"):
        for where in ("header", "nodes", "end"):
            what = "%s leaf %s" % (table, where)
            node, path = node_on(suite, "%s-%s" % (table, where), Base.killed)
            store = store_faults.Store(path)
            store_faults.flip_in_page(store, store.data_leaves(table)[-1], where)
            outcomes[what] = check_outcome(suite, node, what, value=where == "end")
    for page in (0, 1):
        what = "meta page %d" % page
        node, path = node_on(suite, "meta%d" % page, Base.killed)
        store_faults.flip_in_page(store_faults.Store(path), page, "header")
        outcomes[what] = check_outcome(suite, node, what)
    for where in ("header", "nodes"):
        what = "catalogue %s" % where
        node, path = node_on(suite, "catalogue-" + where, Base.killed)
        store = store_faults.Store(path)
        store_faults.flip_in_page(store, store.catalogue_page(), where)
        outcomes[what] = check_outcome(suite, node, what)
    print(outcomes, flush=True)
    # The damages to page layout are all seen before the store is used.
    for what in ("blocks leaf header", "blocks leaf nodes", "block_info leaf header", "block_heights leaf header",
                 "meta page 0", "meta page 1", "catalogue header", "catalogue nodes"):
        check_eq(outcomes[what], "refused", what)


def salvage_after_a_clean_stop(suite):
    """--db-salvage walks the pages of a store that was closed cleanly."""
    node, path = node_on(suite, "salvage", Base.clean, ["--db-salvage"])
    store = store_faults.Store(path)
    leaf = store.data_leaves("blocks")[-1]
    store_faults.flip_in_page(store, leaf, "nodes")
    check_eq(check_outcome(suite, node, "salvage"), "refused", "a damaged page with --db-salvage")
    node.extra_args = ["--db-salvage"]
    shutil.rmtree(node.data_dir)
    shutil.copytree(Base.clean, node.data_dir)
    check_eq(start_or_refusal(node), None, "an intact store with --db-salvage")
    node.stop()


def value_tail(suite):
    """Bytes of a stored blob: no page check can see them; the block is
    answered with an error, never "OK" with the altered bytes."""
    node, path = node_on(suite, "value", Base.clean)
    store = store_faults.Store(path)
    height = max(Base.blobs) - 2
    page, offset, size = store.value_of("blocks", height.to_bytes(8, "little"))
    store_faults.flip(path, page * store.page_size + offset + size - 12)
    check_outcome(suite, node, "the tail of block %d's blob" % height, value=True)


def full_disk(suite):
    """The data directory on a 4 MiB file system left with 48 KiB free, in
    each sync mode: the rounds that cannot be stored are refused with an
    error, the node keeps answering, and once there is room rounds are
    accepted again. Write-map mode cannot have its map's blocks there, so it
    says so and writes through the file; without that a page of the map that
    the disk cannot hold would end the node with SIGBUS."""
    if os.geteuid() != 0:
        raise Skip("a small tmpfs needs root")
    address = mining.wallet_address(suite.need_wallet())
    for mode in ("safe", "fast", "fastest"):
        mount = os.path.join(suite.workdir, "disk-" + mode)
        os.makedirs(mount)
        subprocess.check_call(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", mount])
        node = suite.node("full-" + mode, extra_args=["--db-sync-mode", mode])
        try:
            node.data_dir = os.path.join(mount, "data")
            node.start()
            c = node.client()
            mining.mine_round(c, address, 7)
            st = os.statvfs(mount)
            with open(os.path.join(mount, "filler"), "wb") as f:
                f.write(b"\0" * max(0, st.f_bavail * st.f_frsize - 48 * 1024))
            refused = 0
            for _ in range(12):
                before = c.json("/get_height")["height"]
                try:
                    mining.mine_round(c, address, 7)
                except RpcError:
                    refused += 1
                    check_eq(c.json("/get_height")["height"], before, "%s: height after a refused round" % mode)
                check(node.proc.poll() is None, "%s: the node died with %s" % (mode, node.proc.returncode))
                if refused == 2:
                    break
            check_eq(refused, 2, "%s: rounds refused on the full disk" % mode)
            os.remove(os.path.join(mount, "filler"))
            mining.mine_round(c, address, 7)
            if mode == "fastest":
                with open(node.stdout_path, errors="replace") as out:
                    check("writing through the file instead" in out.read(), "fastest: the fallback is on the console")
            node.stop()
        finally:
            if node.proc is not None:
                node.kill()
            subprocess.call(["umount", mount])


if __name__ == "__main__":
    Suite().run(build_chain, truncated_store, damaged_pages, salvage_after_a_clean_stop, full_disk, value_tail)
