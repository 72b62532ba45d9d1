#!/usr/bin/env python3
"""Something other than a file where the log goes: a FIFO, a socket, a folder
or a link to a FIFO, at the default place or given with --log-file. The start
is refused at once with one line on standard error, the hint, and exit code
1, before the store is opened; /dev/null is taken, for a node run without a log file.
The log rolls at its limit in every run, whoever made its file and on a
volume without extended attributes, but never through a link; its clean-up
removes only its own rolled files, never an entry it did not roll at their
names, and keeps to --max-log-files across restarts on a volume without
extended attributes too."""

import os
import re
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest.node import LOG_NAME, Suite, check, check_eq, scaled, wait_until  # noqa: E402
from zeldtest.preload import build_library, preload_env  # noqa: E402

HELP_HINT = "run tarvikd --help for the options"


def make_fifo(path):
    os.mkfifo(path)


def make_socket(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.close()


def make_folder(path):
    os.mkdir(path)


def make_link_to_fifo(path):
    os.mkfifo(path + ".fifo")
    os.symlink(path + ".fifo", path)


def refused_start(node, what):
    """Runs the node to its end; its exit code and standard error."""
    proc = subprocess.Popen(node.args(), env=node.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        out, err = proc.communicate(timeout=scaled(30))
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise AssertionError("%s: the start did not end" % what)
    return proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def not_a_file(suite):
    kinds = [("a FIFO", make_fifo), ("a socket", make_socket), ("a folder", make_folder),
             ("a link to a FIFO", make_link_to_fifo)]
    for i, (kind, make) in enumerate(kinds):
        for given in (False, True):
            node = suite.node("log%d%s" % (i, "-given" if given else ""))
            os.makedirs(node.data_dir)
            if given:
                path = os.path.join(node.root, "elsewhere.log")
                node.extra_args = ["--log-file", path]
            else:
                path = node.log_path
            make(path)
            what = "%s as the log file%s" % (kind, " given with --log-file" if given else "")
            before = sorted(os.listdir(node.data_dir))
            code, out, err = refused_start(node, what)
            check_eq(code, 1, "%s: exit code" % what)
            check_eq(err.splitlines(), ["The log file %s is not a regular file" % path, HELP_HINT],
                     "%s: standard error" % what)
            check_eq(out, "", "%s: standard output" % what)
            check_eq(sorted(os.listdir(node.data_dir)), before, "%s: the data directory's files (no store, no lock)"
                     % what)


def null_device(suite):
    node = suite.node("null", extra_args=["--log-file", os.devnull])
    node.start()
    node.proc.send_signal(signal.SIGTERM)
    code = node.proc.wait(scaled(30))
    node.proc = None
    check_eq(code, 0, "exit code after SIGTERM with the log in /dev/null")
    with open(node.stdout_path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    check(lines and lines[-1].endswith("Node stopped."), "the last console line: %r" % lines[-1:])
    check(not os.path.exists(node.log_path), "no log file at the default place")


def stop(node):
    """SIGTERM, exit 0: the log that says so may be another file than the one the start found."""
    node.proc.send_signal(signal.SIGTERM)
    code = node.proc.wait(scaled(30))
    node.proc = None
    check_eq(code, 0, "exit code after SIGTERM")


def rolled_names(folder, base):
    return sorted(n for n in os.listdir(folder) if n.startswith(base + "-"))


def console_since(node, offset):
    with open(node.stdout_path, encoding="utf-8", errors="replace") as f:
        f.seek(offset)
        return f.read()


def console_size(node):
    return os.path.getsize(node.stdout_path) if os.path.exists(node.stdout_path) else 0


def rolls_at_its_limit_whoever_made_it(suite):
    """The log rolls at --max-log-file-size in every run, whoever made its file: the default log an earlier build
    made, and a file the operator made before the start (with rights of its own), in that run and the next."""
    node = suite.node("own", extra_args=["--max-log-file-size", "4096"])
    os.makedirs(node.data_dir)
    earlier = "an earlier build's line\n" * 300
    with open(node.log_path, "w") as f:
        f.write(earlier)
    node.start()
    stop(node)
    rolled = rolled_names(node.data_dir, LOG_NAME)
    check(rolled, "the earlier log rolled over: %r" % sorted(os.listdir(node.data_dir)))
    with open(os.path.join(node.data_dir, rolled[0]), encoding="utf-8", errors="replace") as f:
        check(f.read().startswith(earlier), "the earlier lines are in the first rolled file")

    folder = os.path.join(suite.workdir, "service")
    os.makedirs(folder)
    theirs = os.path.join(folder, "node.log")
    before = "x" * 5000 + "\n"
    with open(theirs, "w") as f:
        f.write(before)
    os.chmod(theirs, 0o640)
    node = suite.node("named", extra_args=["--max-log-file-size", "2048", "--max-log-files", "0",
                                           "--log-file", theirs])
    seen = []
    for run in range(2):
        node.start()
        stop(node)
        now = rolled_names(folder, "node.log")
        check(len(now) > len(seen), "run %d rolled the log at its limit: %r after %r" % (run + 1, now, seen))
        seen = now
    with open(os.path.join(folder, seen[0]), encoding="utf-8", errors="replace") as f:
        check(f.read().startswith(before), "the file made before the start rolled away with its lines")


def link_never_rolled(suite):
    """A --log-file that is a link: the file it leads to takes the log's lines past --max-log-file-size, neither
    is renamed, and the log says so once, naming the file to give instead."""
    folder = os.path.join(suite.workdir, "linked")
    os.makedirs(folder)
    real = os.path.join(folder, "real.log")
    link = os.path.join(folder, "node.log")
    os.symlink("real.log", link)
    node = suite.node("link", extra_args=["--max-log-file-size", "2048", "--log-file", link])
    node.start()
    stop(node)
    check_eq(sorted(os.listdir(folder)), ["node.log", "real.log"], "the log's folder")
    check_eq(os.readlink(link), "real.log", "the link")
    check(os.path.getsize(real) > 2048, "the file the link leads to took the lines past the limit")
    said = "The log file %s is a link to %s, which the log never renames" % (link, os.path.realpath(real))
    check_eq(console_since(node, 0).count(said), 1, "said once: " + said)


# A volume that keeps no extended attributes (FAT, exFAT, some network and
# FUSE volumes): every attribute call fails as it does there.
NO_XATTR = r"""
#define _GNU_SOURCE
#include <errno.h>
#include <sys/types.h>
#include <sys/xattr.h>

#define REFUSED { errno = ENOTSUP; return -1; }
int setxattr(const char* p, const char* n, const void* v, size_t s, int f) REFUSED
int lsetxattr(const char* p, const char* n, const void* v, size_t s, int f) REFUSED
int fsetxattr(int fd, const char* n, const void* v, size_t s, int f) REFUSED
ssize_t getxattr(const char* p, const char* n, void* v, size_t s) REFUSED
ssize_t lgetxattr(const char* p, const char* n, void* v, size_t s) REFUSED
ssize_t fgetxattr(int fd, const char* n, void* v, size_t s) REFUSED
"""


def rolls_on_a_volume_without_attributes(suite):
    """The default log on a volume without extended attributes, four starts and stops on one data directory with
    --max-log-files 3 (the live file and two rolled): each start rolls it at its limit, and the record of its
    rolled files beside the log tells each start the earlier starts' ones, so never more than two of the log's
    rolled files are left; an operator's file at a rolled name is left as it was, and named at the head of each
    file the log begins. Four starts used to leave 2, 4, 6 and 8."""
    library = build_library(os.path.join(suite.workdir, "no-xattr"), "no_xattr", NO_XATTR, "attribute-less volume")
    node = suite.node("no-xattr", extra_args=["--max-log-file-size", "1024", "--max-log-files", "3"])
    node.extra_env = preload_env(library)
    os.makedirs(node.data_dir)
    theirs = os.path.join(node.data_dir, LOG_NAME + "-2020-01-01-00-00-00")
    with open(theirs, "w") as f:
        f.write("an operator's notes\n")
    as_it_was = entry(theirs)
    earlier, earlier_files = [], set()
    for run in range(1, 5):
        node.start()
        stop(node)
        now = [n for n in rolled_names(node.data_dir, LOG_NAME) if n != os.path.basename(theirs)]
        what = "run %d: %r after %r" % (run, now, earlier)
        # By the file, not the name: two starts in one second roll to the same names.
        stats = {n: os.stat(os.path.join(node.data_dir, n)) for n in now}
        files = {(n, st.st_ino, st.st_mtime_ns) for n, st in stats.items()}
        check(files - earlier_files, "the log rolled, " + what)
        earlier_files = files
        check(len(now) <= 2, "no more of the log's rolled files than --max-log-files allows, " + what)
        check_eq(entry(theirs), as_it_was, "run %d: the operator's file" % run)
        # Named in full in the run's first file, counted at the head of each file begun after it.
        check("The log leaves %s where it is" % theirs in node.log_text() or
              "The log leaves 1 entry at its rolled files' names in %s where they are" % node.data_dir
              in node.log_text(), "run %d: findable from the live file" % run)
        for name in now:
            try:
                os.getxattr(os.path.join(node.data_dir, name), "user.grendax.rolled")
                raise AssertionError("run %d: %s bears the mark the volume would not keep" % (run, name))
            except OSError:
                pass
        earlier = now
    check(os.path.isfile(os.path.join(node.data_dir, LOG_NAME + ".rolled")), "the record beside the log")


def entry(path):
    if not os.path.lexists(path):
        return ("gone",)
    if os.path.islink(path):
        return ("link", os.readlink(path))
    with open(path, "rb") as f:
        return ("file", f.read(), os.stat(path).st_ino)


def foreign_entries_at_rolled_names(suite):
    """Entries the log never rolled at its rolled names (an operator's file, a link, a link to the store, a hard
    link) beside a log that rolls many times past --max-log-files: each is kept as it was and not counted, and
    the log says so once on the console, and at the head of each file it begins in one line that counts them
    and names the first few; its own rolled files are counted and cleaned up."""
    node = suite.node("foreign")
    node.start()
    node.stop()
    folder = os.path.join(node.root, "logs")
    os.makedirs(folder)
    keep = os.path.join(node.root, "keep.txt")
    with open(keep, "w") as f:
        f.write("the operator's\n")
    planted = {n: os.path.join(folder, "node.log-2020-01-0%d-00-00-00" % n) for n in range(1, 5)}
    with open(planted[1], "w") as f:
        f.write("an operator's notes\n")
    os.symlink("../keep.txt", planted[2])
    os.symlink(os.path.join(node.data_dir, "lmdb", "data.mdb"), planted[3])
    os.link(keep, planted[4])
    before = {n: entry(p) for n, p in planted.items()}
    names = {os.path.basename(p) for p in planted.values()}

    node.extra_args = ["--log-file", os.path.join(folder, "node.log"), "--max-log-file-size", "4096",
                       "--max-log-files", "3", "--log-level", "1"]
    offset = console_size(node)
    node.start()
    client = node.client()
    seen = set()

    def rolled_many_times():
        client.json("/get_info")
        seen.update(n for n in rolled_names(folder, "node.log") if n not in names)
        return len(seen) >= 8

    wait_until("8 rolls of the log", rolled_many_times, 120, 0)
    stop(node)
    own = [n for n in rolled_names(folder, "node.log") if n not in names]
    check_eq(len(own), 2, "the log's own rolled files beside the live one, at --max-log-files 3: %r" % own)
    check(all(re.fullmatch(r"node\.log-\d{4}(-\d\d){5}(-\d+)?", n) for n in own), "rolled names: %r" % own)
    check_eq({n: entry(p) for n, p in planted.items()}, before, "the planted entries")
    console = console_since(node, offset)
    with open(os.path.join(folder, "node.log"), encoding="utf-8", errors="replace") as f:
        live = f.read()
    for path in planted.values():
        check_eq(console.count("The log leaves %s where it is" % path), 1, "said once of " + path)
    # The file they were said in first is long gone: each file the log begins counts them in one line.
    head = ("The log leaves 4 entries at its rolled files' names in %s where they are and does not count them (%s "
            "and 1 more)" % (folder, ", ".join(sorted(names)[:3])))
    check_eq(live.count(head), 1, "counted, the first few named, in the live file")


UNWRITABLE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The folder ZELD_TEST_UNWRITABLE names is one the node's user may not write, as a root-owned log folder is to
   a service's user: a rename or a link into it fails with EACCES, each try counted in ZELD_TEST_TRIES. */
static int refused_at(int dir, const char* to) {
  const char* folder = getenv("ZELD_TEST_UNWRITABLE");
  const char* tries = getenv("ZELD_TEST_TRIES");
  char path[4096] = "";
  if (to[0] != '/' && dir != AT_FDCWD) {
    /* A name in a folder open as `dir`: the folder's path, then the name. */
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", dir);
    ssize_t n = readlink(link, path, sizeof(path) - 2);
    if (n <= 0) return 0;
    path[n] = '/';
    path[n + 1] = '\0';
  }
  strncat(path, to, sizeof(path) - strlen(path) - 1);
  to = path;
  if (folder == NULL || strncmp(to, folder, strlen(folder)) != 0 || to[strlen(folder)] != '/') return 0;
  if (tries != NULL) {
    int fd = open(tries, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!write(fd, "x", 1);
      close(fd);
    }
  }
  errno = EACCES;
  return 1;
}

static int refused(const char* to) { return refused_at(AT_FDCWD, to); }

int renameat2(int olddirfd, const char* from, int newdirfd, const char* to, unsigned int flags) {
  static int (*real)(int, const char*, int, const char*, unsigned int);
  if (refused_at(newdirfd, to)) return -1;
  if (real == NULL) real = (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
  return real(olddirfd, from, newdirfd, to, flags);
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (refused(to)) return -1;
  if (real == NULL) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  return real(from, to);
}

int link(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (refused(to)) return -1;
  if (real == NULL) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "link");
  return real(from, to);
}

int linkat(int olddirfd, const char* from, int newdirfd, const char* to, int flags) {
  static int (*real)(int, const char*, int, const char*, int);
  if (refused_at(newdirfd, to)) return -1;
  if (real == NULL) real = (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
  return real(olddirfd, from, newdirfd, to, flags);
}
"""


def rolled_name(base, at):
    return base + time.strftime("-%Y-%m-%d-%H-%M-%S", time.gmtime(at))


def a_roll_that_cannot_rename(suite):
    """A roll that cannot rename as it would. Links to the store at the names the next rolls take: each is passed
    over as a taken name, the log rolls by another and keeps to its size limit (it grew to 2 MB, saying nothing).
    A log folder the node's user may not write (a root-owned one; the renames into it fail with EACCES): the
    rename is tried once and said once, naming the file, the error and what to do (it was tried at every record,
    thousands of times, and nothing was said)."""
    node = suite.node("roll-blocked")
    node.start()
    node.stop()
    store = os.path.join(node.data_dir, "lmdb", "data.mdb")
    folder = os.path.join(node.root, "logs")
    os.makedirs(folder)
    log = os.path.join(folder, "node.log")
    now = int(time.time())
    links = [os.path.join(folder, rolled_name("node.log", at)) for at in range(now - 5, now + 300)]
    for link in links:
        os.symlink(store, link)
    node.extra_args = ["--log-file", log, "--max-log-file-size", "20000", "--max-log-files", "0", "--log-level", "1"]
    node.start()
    client = node.client()

    def own_rolled():
        return [n for n in rolled_names(folder, "node.log") if not os.path.islink(os.path.join(folder, n))]

    wait_until("3 rolls of the log", lambda: client.json("/get_info") is not None and len(own_rolled()) >= 3, 120, 0)
    stop(node)
    sizes = {n: os.path.getsize(os.path.join(folder, n)) for n in own_rolled() + ["node.log"]}
    check(all(size < 20000 + 4000 for size in sizes.values()), "the log kept to its size limit: %r" % sizes)
    check(all(os.readlink(link) == store for link in links), "the links at rolled names as they were")

    library = build_library(os.path.join(suite.workdir, "unwritable"), "unwritable", UNWRITABLE, "unwritable folder")
    folder = os.path.join(node.root, "service-logs")
    os.makedirs(folder)
    log = os.path.join(folder, "node.log")
    tries = os.path.join(node.root, "tries")
    node.extra_args = ["--log-file", log, "--max-log-file-size", "2000", "--log-level", "1"]
    node.extra_env = dict(preload_env(library), ZELD_TEST_UNWRITABLE=folder, ZELD_TEST_TRIES=tries)
    offset = console_size(node)
    node.start()
    client = node.client()
    wait_until("the log at 10 times its limit", lambda: client.json("/get_info") is not None and
               os.path.getsize(log) > 20000, 120, 0)
    stop(node)
    node.extra_env = {}
    check_eq(rolled_names(folder, "node.log"), [], "rolled files")
    with open(tries) as f:
        check_eq(f.read(), "x", "renames tried")
    said = "The log file %s cannot be rolled over: renaming it to %s-" % (log, log)
    with open(log, encoding="utf-8", errors="replace") as f:
        text = f.read()
    check_eq(text.count(said), 1, "said once in the log")
    line = [x for x in text.splitlines() if said in x][0]
    check(line.endswith(" failed: Permission denied; it grows past its size limit until the node starts again: let "
                        "the node's user write the folder %s, or give the log a file in a folder it may write" % folder),
          "what to do: " + line)
    check_eq(console_since(node, offset).count(said), 1, "said once on the console")


def digests(root, skip):
    """{path: sha256} of every entry under `root` but `skip` and what lies in it (a link by its target)."""
    import hashlib
    out = {}
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if os.path.join(folder, d) not in skip]
        for name in dirs + files:
            path = os.path.join(folder, name)
            if path in skip:
                continue
            if os.path.islink(path):
                out[path] = "link " + os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    out[path] = hashlib.sha256(f.read()).hexdigest()
            else:
                out[path] = "folder"
    return out


def swapped_folder_takes_nothing_outside(suite):
    """--log-file L/node.log on a volume without extended attributes, rolling at 20000 bytes at --log-level 4 with a
    reader making calls, while every 5 ms for 12 s L is swapped for a link to the store's folder, the data directory
    or the folder of --rpc-ssl-private-key, and back: nothing outside L is made, written, renamed or removed, and
    the log rolls on in L. The log had made a file in the store's folder and filled it until the stop."""
    import threading
    from zeldtest.node import shared_tls_pair
    library = build_library(os.path.join(suite.workdir, "no-xattr"), "no_xattr", NO_XATTR, "attribute-less volume")
    node = suite.node("swapped")
    keys = os.path.join(node.root, "keys")
    os.makedirs(keys)
    pair = []
    for source, name in zip(shared_tls_pair(), ("node.key", "node.crt")):
        pair.append(os.path.join(keys, name))
        with open(source, "rb") as f, open(pair[-1], "wb") as t:
            t.write(f.read())
        os.chmod(pair[-1], 0o600)
    folder = os.path.join(node.root, "logs")
    aside = folder + ".real"
    os.makedirs(folder)
    node.extra_args = ["--log-file", os.path.join(folder, "node.log"), "--max-log-file-size", "20000",
                       "--max-log-files", "3", "--log-level", "4", "--rpc-ssl-private-key", pair[0],
                       "--rpc-ssl-certificate", pair[1]]
    node.extra_env = preload_env(library)
    node.start()
    client = node.client()
    # The store's own files change as the node runs; every other file is compared.
    own = {os.path.join(node.data_dir, "lmdb", n) for n in ("data.mdb", "lock.mdb")}
    skip = {folder, aside} | own
    before = digests(node.root, skip | {node.stderr_path, node.stdout_path})
    targets = [os.path.join(node.data_dir, "lmdb"), node.data_dir, keys]
    done = threading.Event()

    def swap():
        n = 0
        while not done.is_set():
            os.rename(folder, aside)
            os.symlink(targets[n % len(targets)], folder)
            time.sleep(0.005)
            os.unlink(folder)
            os.rename(aside, folder)
            time.sleep(0.005)
            n += 1

    swapper = threading.Thread(target=swap)
    swapper.start()
    try:
        end = time.monotonic() + 12
        while time.monotonic() < end:
            try:
                client.json("/get_info")
            except Exception:
                pass
    finally:
        done.set()
        swapper.join()
    after = digests(node.root, skip | {node.stderr_path, node.stdout_path})
    stop(node)
    check_eq(sorted(set(after) - set(before)), [], "entries made outside the log's folder")
    check_eq(sorted(p for p in before if before[p] != after.get(p)), [], "entries changed outside the log's folder")
    check(rolled_names(folder, "node.log"), "the log rolled in its folder")
    check_eq([n for n in os.listdir(folder) if n.endswith(".tmp")], [], "temporary files")


if __name__ == "__main__":
    Suite().run(not_a_file, null_device, rolls_at_its_limit_whoever_made_it, link_never_rolled,
                rolls_on_a_volume_without_attributes, foreign_entries_at_rolled_names, a_roll_that_cannot_rename,
                swapped_folder_takes_nothing_outside)
