#!/usr/bin/env python3
"""Starts that fail inside the core, the miner or the RPC server, once the
checks before them passed, say their cause in one line on standard error:
a copy of a data directory whose store file is cut short, damaged or a FIFO,
a socket or a device, whose store lock is one of those, whose store file or
lock is a symbolic or a hard link to an operator's file (kept as it was), whose store
folder is a file or which holds store files of the old layout; an
--extra-messages-file that is missing, or without the miner's
configuration beside it; a payment ledger that is a FIFO, or a link at the
name of the ledger or of the node's lock file. Each exits 1, the log's last
word names the same cause (or, for what the start looks at before it makes
anything, there is no log), and nothing in the data directory or beside the
messages file is made or changed, nor a new data directory made. A second
node on a running node's store through a hard link, a linked or bind-mounted
store folder or a linked data directory is named so too,
and so is payment asked of an unrestricted RPC server.
A server that cannot start its workers (its thread refused) ends the start
with its own line."""

import os
import shutil
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import mining, store_faults  # noqa: E402
from zeldtest.node import Suite, check, check_eq, scaled  # noqa: E402
from zeldtest.preload import build_library, preload_env  # noqa: E402


class Base:
    clean = None  # a data directory of a node that ran and stopped


def build_base(suite):
    node = suite.node("base").start()
    node.stop()
    Base.clean = os.path.join(suite.workdir, "clean")
    shutil.copytree(node.data_dir, Base.clean)


def entries(folder):
    """Every entry under `folder`, links not followed: what it is, and a file's bytes and time."""
    out = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            st = os.lstat(path)
            if os.path.islink(path):
                out[path] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                out[path] = ("folder",)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    out[path] = ("file", f.read(), st.st_mtime_ns)
            else:
                out[path] = ("other", st.st_mode, st.st_mtime_ns)
    return out


def run_apart(node, extra=(), env=None, timeout=60, args=None):
    """The node's start (or `args`) to its end: exit code, standard output, standard error."""
    e = node.env()
    e.update(env or {})
    r = subprocess.run((args or node.args()) + list(extra), env=e, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=scaled(timeout))
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


HELP_HINT = "run tarvikd --help for the options"


def refused_with(node, line, extra=(), watched=(), names_only=False, before_the_log=False, hint=False):
    """A start that ends with exit 1 and `line` alone on standard error (with
    `hint`, the line that points at --help after it), the same cause as the
    log's last word (or, refused `before_the_log`, no log at all), every
    file under the data directory and `watched` as it was, a data directory
    that was not there not made (with `names_only`, no name made or gone: a
    running node shares the files)."""
    folders = [node.data_dir] + list(watched)

    def state():
        return {f: sorted(entries(f)) if names_only else entries(f) for f in folders}
    before = state()
    was_there = os.path.lexists(node.data_dir)
    log = os.path.join(node.root, "outside.log")
    code, out, err = run_apart(node, ["--log-file", log] + list(extra))
    what = "%s: %s" % (node.root, line)
    check_eq((code, err.splitlines()), (1, [line] + ([HELP_HINT] if hint else [])), what)
    if before_the_log:
        check_eq((out, os.path.exists(log)), ("", False), "%s: no log" % what)
    else:
        check("Exception in main! " + line in out, "%s: the log's last word in %r" % (what, out[-600:]))
    after = state()
    changed = {f: sorted(set(after[f]) ^ set(before[f]) if names_only else
                         [p for p in set(after[f]) | set(before[f]) if after[f].get(p) != before[f].get(p)])
               for f in folders}
    check_eq(changed, {f: [] for f in folders}, "%s: the files made, gone or changed" % what)
    check_eq(os.path.lexists(node.data_dir), was_there, "%s: the data directory there" % what)


def cut_to(length):
    def cut(data):
        path = store_faults.data_file(data)
        store = store_faults.Store(path)
        pages = store.meta["last_page"] + 1
        check(length < pages * store.page_size, "a cut below the pages in use")
        store_faults.truncate(path, length)
        return "The store file %s is %d bytes, but the store needs %d bytes (%d pages of %d bytes): it is cut " \
            "short" % (path, length, pages * store.page_size, pages, store.page_size)
    return cut


def overwritten(data):
    path = os.path.join(data, "lmdb", "data.mdb")
    with open(path, "r+b") as f:
        f.write(b"\xff" * os.path.getsize(path))
    return "The store file %s is damaged: meta page 0 has a wrong magic number" % path


def make_socket(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.close()


# What stands in a store file's place: a FIFO, a socket, a device (a link to one).
PLACED = {"FIFO": os.mkfifo, "socket": make_socket, "device": lambda path: os.symlink("/dev/null", path)}


def other_at(name, kind, line):
    def make(data):
        path = os.path.join(data, *name.split("/"))
        if os.path.exists(path):
            os.remove(path)
        PLACED[kind](path)
        return line % path
    return make


def store_folder_as(kind):
    def make(data):
        path = os.path.join(data, "lmdb")
        if os.path.isdir(path):
            shutil.rmtree(path)
        if kind == "file":
            with open(path, "w") as f:
                f.write("not a folder\n")
        else:
            PLACED[kind](path)
        return "The store's folder %s is a %s, not a folder" % (path, kind)
    return make


def old_layout(data):
    with open(os.path.join(data, "data.mdb"), "wb") as f:
        f.write(b"x")
    return "The store's files of an old layout are in %s: move data.mdb and/or lock.mdb to %s, or delete them, " \
        "and then restart" % (data, os.path.join(data, "lmdb"))


# The store's own files are judged without following a link: a device stands there through one.
NOT_OWN = "%s is a symbolic link: the node keeps its store only in files of its own"
NOTES = b"the operator's notes, forty-eight bytes of them\n"


def store_refusals(suite):
    """Each damage to a copy of a data directory; what the store's folder
    shows without its data file being read (the folder, its lock, files of
    the old layout) is refused before the log or the node's lock is made, in
    a new data directory as in one a node ran on."""
    rows = [
        ("data.mdb cut short", cut_to(40000), False),
        ("data.mdb of 0xff", overwritten, False),
        *[("%s a %s" % (name, kind), other_at("lmdb/" + name, kind, prefix + (NOT_OWN if kind == "device" else
                                                                            "%s is not a regular file")), True)
          for kind in PLACED for name, prefix in (("data.mdb", "The store file "),
                                                  ("lock.mdb", "The store's lock file "))],
        *[("lmdb a %s" % kind, store_folder_as(kind), True) for kind in ("file", "FIFO")],
        ("data.mdb of the old layout beside lmdb", old_layout, True),
    ]
    for i, (what, damage, before_the_log) in enumerate(rows):
        node = suite.node("store-%d" % i)
        shutil.copytree(Base.clean, node.data_dir, symlinks=True)
        refused_with(node, damage(node.data_dir), before_the_log=before_the_log)
        if before_the_log:
            fresh = suite.node("store-%d-new" % i)
            os.makedirs(os.path.join(fresh.data_dir, "lmdb"))
            refused_with(fresh, damage(fresh.data_dir), before_the_log=True)
        print("%s: refused" % what, flush=True)


def store_file_links(suite):
    """A symbolic or a hard link to an operator's file in place of either of
    the store's files: refused before LMDB opens it, the file kept as it was."""
    for name, prefix in (("data.mdb", "The store file "), ("lock.mdb", "The store's lock file ")):
        for symbolic in (True, False):
            node = suite.node("link-%s-%s" % (name, "symbolic" if symbolic else "hard"))
            shutil.copytree(Base.clean, node.data_dir, symlinks=True)
            notes = os.path.join(node.root, "notes")
            os.makedirs(notes)
            operators = os.path.join(notes, "notes.txt")
            with open(operators, "wb") as f:
                f.write(NOTES)
            at = os.path.join(node.data_dir, "lmdb", name)
            os.remove(at)
            (os.symlink if symbolic else os.link)(operators, at)
            line = prefix + (NOT_OWN if symbolic else "%s has 2 names (a hard link): the node keeps its store only "
                             "in files of its own") % at
            refused_with(node, line, watched=[notes], before_the_log=True)
            with open(operators, "rb") as f:
                check_eq(f.read(), NOTES, "%s: the operator's file" % line)
            print("%s a %s link: refused" % (name, "symbolic" if symbolic else "hard"), flush=True)


def miner_refusals(suite):
    node = suite.node("miner")
    shutil.copytree(Base.clean, node.data_dir, symlinks=True)
    files = os.path.join(node.root, "miner-files")
    os.makedirs(files)
    missing = os.path.join(files, "missing.txt")
    messages = os.path.join(files, "messages.txt")
    with open(messages, "w") as f:
        f.write("bWVzc2FnZQ==\n")
    conf = os.path.join(files, "miner_conf.json")
    rows = [
        (missing, "--extra-messages-file %s: cannot be read: No such file or directory" % missing),
        (messages, "--extra-messages-file %s: the miner's configuration %s beside it cannot be read: No such file or "
         "directory" % (messages, conf)),
    ]
    fresh = suite.node("miner-new")
    for path, line in rows:
        # In a data directory a node ran on, and in one not made yet.
        for at in (node, fresh):
            refused_with(at, line, ["--extra-messages-file", path], [files], before_the_log=True, hint=True)
    # With its configuration beside it the same file is taken.
    with open(conf, "w") as f:
        f.write("{}\n")
    node.extra_args = ["--extra-messages-file", messages]
    node.start()
    node.stop()


def ledger_refusal(suite):
    """The ledger is looked at before anything is opened: nothing is made,
    in a data directory that ran before or in a new one."""
    address = mining.wallet_address(suite.need_wallet())
    for fresh in (False, True):
        node = suite.node("ledger-%s" % ("new" if fresh else "copy"), extra_args=["--rpc-payment-address", address])
        if fresh:
            os.makedirs(node.data_dir)
        else:
            shutil.copytree(Base.clean, node.data_dir, symlinks=True)
        path = os.path.join(node.data_dir, "rpcpayments.bin")
        os.mkfifo(path)
        refused_with(node, "The RPC payment ledger %s is not a regular file" % path, before_the_log=True)


def links_at_the_nodes_own_files(suite):
    """A symbolic or a hard link to an operator's file at the name of the
    node's lock file, its payment ledger or the ledger's previous copy: one
    line names it, before the log or anything else is made, and the
    operator's file is byte for byte as it was (the lock was opened through
    the link, a link to nothing made its target; the ledger was written over
    the operator's file)."""
    address = mining.wallet_address(suite.need_wallet())
    notes_folder = os.path.join(suite.workdir, "operator")
    os.makedirs(notes_folder, exist_ok=True)
    notes = os.path.join(notes_folder, "notes.txt")
    with open(notes, "w") as f:
        f.write("an operator's notes, 48 bytes of them, kept here\n")
    rows = [("zeld-htp-regtest.lock", "The node's lock file %s %s: remove it, and the node makes its own", []),
            ("rpcpayments.bin", "The RPC payment ledger %s %s", ["--rpc-payment-address", address]),
            ("rpcpayments.bin.old", "The RPC payment ledger %s %s", ["--rpc-payment-address", address])]
    for i, (name, line, extra) in enumerate(rows):
        for kind, make, fault in (("symbolic", os.symlink, "is a symbolic link"),
                                  ("hard", os.link, "is one of 2 names of one file")):
            node = suite.node("own-%d-%s" % (i, kind))
            shutil.copytree(Base.clean, node.data_dir, symlinks=True)
            path = os.path.join(node.data_dir, name)
            if os.path.exists(path):
                os.remove(path)
            make(notes, path)
            refused_with(node, line % (path, fault), extra, [notes_folder], before_the_log=True)
            os.remove(path)  # the next row's hard link is the file's second name again
            print("%s as a %s link: refused" % (name, kind), flush=True)
    # A lock file that is a link to nothing: nothing made where it points.
    node = suite.node("own-lock-dangling")
    os.makedirs(node.data_dir)
    path = os.path.join(node.data_dir, "zeld-htp-regtest.lock")
    os.symlink(os.path.join(notes_folder, "made.lock"), path)
    refused_with(node, rows[0][1] % (path, "is a symbolic link"), watched=[notes_folder], before_the_log=True)


def payment_on_an_open_server(suite):
    """Payment asked of the one server, which is not restricted: the RPC
    server's own line ends the start, not a fixed text."""
    node = suite.node("open-payment")
    shutil.copytree(Base.clean, node.data_dir, symlinks=True)
    args = node.args()
    for option in ("--rpc-restricted-bind-ip", "--rpc-restricted-bind-port"):
        at = args.index(option)
        del args[at:at + 2]
    code, out, err = run_apart(node, ["--rpc-payment-address", mining.wallet_address(suite.need_wallet())], args=args)
    line = "RPC payment enabled, but server is not restricted, anyone can adjust their balance to bypass payment"
    check_eq((code, err.splitlines()), (1, [line]), "payment on the unrestricted server")
    check("Exception in main! " + line in out, "the log's last word in %r" % out[-600:])


def second_node_on_a_linked_store(suite):
    first = suite.node("running")
    shutil.copytree(Base.clean, first.data_dir, symlinks=True)
    first.start()
    store = os.path.join(first.data_dir, "lmdb")
    mounted = []

    def hard_link(data):
        os.makedirs(os.path.join(data, "lmdb"))
        os.link(os.path.join(store, "data.mdb"), os.path.join(data, "lmdb", "data.mdb"))

    def linked_folder(data):
        os.makedirs(data)
        os.symlink(store, os.path.join(data, "lmdb"))

    def bind_mount(data):
        os.makedirs(os.path.join(data, "lmdb"))
        r = subprocess.run(["mount", "--bind", store, os.path.join(data, "lmdb")], capture_output=True)
        if r.returncode != 0:
            return r.stderr.decode(errors="replace").strip() or "mount failed"
        mounted.append(os.path.join(data, "lmdb"))
        return None

    try:
        for what, make in (("hard", hard_link), ("linked", linked_folder), ("mounted", bind_mount)):
            for ran_before in (True, False):
                second = suite.node("second-%s-%s" % (what, "ran" if ran_before else "new"))
                why_not = make(second.data_dir)
                if why_not:
                    # Binding needs the right to mount: said, not passed over.
                    print("the bind-mounted store folder: not tried, %s" % why_not, flush=True)
                    break
                if ran_before:
                    # The lock file a data directory keeps once a node ran on it: its own lock is free.
                    open(os.path.join(second.data_dir, "zeld-htp-regtest.lock"), "w").close()
                path = os.path.join(second.data_dir, "lmdb", "data.mdb")
                refused_with(second, "Data directory %s is in use by another node, which holds its store file %s: "
                             "stop it or give another --data-dir." % (second.data_dir, path), names_only=True,
                             before_the_log=True)
            print("%s store: refused" % what, flush=True)
        # The data directory itself reached through a link is the first's, held as a whole.
        second = suite.node("second-dir")
        os.makedirs(second.root, exist_ok=True)
        os.symlink(first.data_dir, second.data_dir)
        refused_with(second, "Data directory %s is in use by another node: stop it or give another --data-dir."
                     % second.data_dir, names_only=True, before_the_log=True)
    finally:
        for at in mounted:
            subprocess.run(["umount", at], check=True)
    check(first.proc.poll() is None, "the first node runs on")
    first.stop()


# Fails the first thread the main thread starts once the log's line `mark`
# was written: the worker of the server that line announces.
THREAD_REFUSAL = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static volatile int armed = 0;

ssize_t write(int fd, const void* buf, size_t n) {
  static ssize_t (*real)(int, const void*, size_t) = NULL;
  if (real == NULL) real = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  const char* mark = getenv("ZELD_REFUSE_THREAD_AFTER");
  if (mark != NULL && armed == 0 && memmem(buf, n, mark, strlen(mark)) != NULL) armed = 1;
  return real(fd, buf, n);
}

int pthread_create(pthread_t* t, const pthread_attr_t* attr, void* (*fn)(void*), void* arg) {
  static int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) = NULL;
  if (real == NULL)
    real = (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))dlsym(RTLD_NEXT, "pthread_create");
  if (armed == 1 && syscall(SYS_gettid) == getpid()) {
    armed = 2;
    return EAGAIN;
  }
  return real(t, attr, fn, arg);
}
"""


def server_without_workers(suite):
    """The RPC server's run cannot start a worker: the start ends there, with
    exit 1 and one line, its port closed and the graph torn down."""
    library = build_library(os.path.join(suite.workdir, "preload"), "thread_refusal", THREAD_REFUSAL,
                            "thread refusal")
    node = suite.node("no-workers")
    shutil.copytree(Base.clean, node.data_dir, symlinks=True)
    env = preload_env(library)
    env["ZELD_REFUSE_THREAD_AFTER"] = "Starting core RPC server..."
    code, out, err = run_apart(node, env=env)
    check_eq((code, err.splitlines()), (1, ["Failed to start core RPC server"]), "a server without workers")
    check("Uncaught exception! Failed to start core RPC server" in out, "the log's word in %r" % out[-600:])
    check("Deinitializing core..." in out and "Starting p2p net loop" not in out, "the teardown in %r" % out[-600:])
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind(("127.0.0.1", node.rpc_port))
    finally:
        s.close()


if __name__ == "__main__":
    Suite().run(build_base, store_refusals, store_file_links, miner_refusals, ledger_refusal,
                links_at_the_nodes_own_files, payment_on_an_open_server, second_node_on_a_linked_store,
                server_without_workers)
