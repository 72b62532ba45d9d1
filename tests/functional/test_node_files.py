#!/usr/bin/env python3
"""The log's record and the files the node reads at its start are its own.
An operator's file at the record's name, or a file an option names there,
refuses the start in one line, the file byte for byte. A
FIFO at the record's name, at --ban-list, at --extra-messages-file or at the
miner's configuration beside it refuses the start in one line, at once
(each held the start deaf to its stop signal). A notification program or a
publisher's ipc:// socket given as --log-file is refused as the ban list is
(a notify program became the log). A roll on a volume without extended
attributes ended by SIGKILL at each of its steps: the next start keeps to
--max-log-files and leaves no temporary file of the record (the rolled
files piled up, 13 at a bound of 3)."""

import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from test_log_file import NO_XATTR, console_since, console_size, rolled_names, stop  # noqa: E402
from zeldtest.node import LOG_NAME, Suite, check, check_eq, scaled, wait_until  # noqa: E402
from zeldtest.preload import build_library, preload_env  # noqa: E402
from zeldtest.startup import run_refused  # noqa: E402

HELP_HINT = "run tarvikd --help for the options"


def refused(node, args, line, what, within=10):
    """A start refused at once with `line` and the hint on standard error, exit 1, nothing made."""
    t0 = time.monotonic()
    code, out, err = run_refused(node, args, apart=True)
    took = time.monotonic() - t0
    check_eq((code, err.splitlines(), out), (1, [line, HELP_HINT], ""), what)
    check(took < scaled(within), "%s: refused in %.1f s" % (what, took))


def record_at_its_name(suite):
    """A file at the log's record's name that the log did not make: an operator's notes refuse each of four starts
    at --max-log-files 3 in one line, also said in the log file, the notes byte for byte and no file rolled (done
    without its record, each start had rolled its own set beside the last); the default log's record alike; a file
    an option names there (the ban list, the configuration file, a TLS key beside another log) refuses the start in
    one line, the file as it was. The record was written over each of them (the key lost, the configuration
    refusing every later start)."""
    node = suite.node("record")
    folder = os.path.join(node.root, "logs")
    os.makedirs(folder)
    log = os.path.join(folder, "node.log")
    record = log + ".rolled"
    notes = b"an operator's notes\n"
    with open(record, "wb") as f:
        f.write(notes)
    with open(log, "w") as f:
        f.write("an earlier run's line\n")
    line = ("The record of the log's rolled files %s is not a record the log wrote: the log would lose count of its "
            "rolled files at each start; move it elsewhere")
    for start in range(4):
        refused(node, ["--log-file", log, "--max-log-file-size", "3000", "--max-log-files", "3"], line % record,
                "start %d beside the notes" % start)
    with open(record, "rb") as f:
        check_eq(f.read(), notes, "the operator's file at the record's name")
    check_eq(rolled_names(folder, "node.log"), [], "rolled files")
    with open(log) as f:
        check_eq(f.read().count(line % record + "\n"), 4, "the log file says each refusal")
    default_record = node.log_path + ".rolled"
    os.makedirs(node.data_dir)
    with open(default_record, "wb") as f:
        f.write(notes)
    refused(node, [], line % default_record, "the default log beside the notes")
    with open(default_record, "rb") as f:
        check_eq(f.read(), notes, "the operator's file at the default log's record's name")
    os.unlink(default_record)

    rows = [("ban-list", "node.log", b"10.0.0.1\n"), ("config-file", "node.log", b"log-level=0\n"),
            ("rpc-ssl-private-key", "srv.log", b"-----BEGIN PRIVATE KEY-----\nthe key\n")]
    for option, name, text in rows:
        kept = os.path.join(folder, name + ".rolled")
        with open(kept, "wb") as f:
            f.write(text)
        line = ("The record of the log's rolled files %s is %s, the --%s file: the log never writes there; give the "
                "log a file in another folder, or that file another name" % (kept, os.path.realpath(kept), option))
        refused(node, ["--%s" % option, kept, "--log-file", os.path.join(folder, name)], line, "--" + option)
        with open(kept, "rb") as f:
            check_eq(f.read(), text, "the --%s file" % option)


def fifos_where_the_start_reads(suite):
    """A FIFO at the record's name (of a --log-file, and of the default log), at --ban-list, at
    --extra-messages-file and at the miner_conf.json beside one: one line names it, exit 1, at once."""
    node = suite.node("fifos")
    folder = os.path.join(node.root, "logs")
    os.makedirs(folder)
    os.makedirs(node.data_dir)
    fifo = os.path.join(node.root, "fifo")
    os.mkfifo(fifo)
    for place in (os.path.join(folder, "node.log.rolled"), node.log_path + ".rolled"):
        os.mkfifo(place)
    messages = os.path.join(node.root, "miner", "messages")
    os.makedirs(os.path.dirname(messages))
    with open(messages, "w") as f:
        f.write("bWVzc2FnZQ==\n")
    miner_conf = os.path.join(os.path.dirname(messages), "miner_conf.json")
    os.mkfifo(miner_conf)
    rows = [
        (["--log-file", os.path.join(folder, "node.log")],
         "The record of the log's rolled files %s/node.log.rolled is not a regular file: move it elsewhere" % folder),
        ([], "The record of the log's rolled files %s.rolled is not a regular file: move it elsewhere" % node.log_path),
        (["--ban-list", fifo], "--ban-list %s: is a FIFO, not a file" % fifo),
        (["--extra-messages-file", fifo], "--extra-messages-file %s: is a FIFO, not a file" % fifo),
        (["--extra-messages-file", messages], "--extra-messages-file %s: %s, the miner's configuration, is a FIFO, "
         "not a file" % (messages, miner_conf)),
    ]
    for i, (args, line) in enumerate(rows):
        before = sorted(os.listdir(node.data_dir))
        refused(node, args, line, " ".join(args) or "the default log")
        check_eq(sorted(os.listdir(node.data_dir)), before, "the data directory with %r" % args)
        if i == 1:
            # The default log's record would refuse every row after it.
            os.unlink(node.log_path + ".rolled")


def tree(folder):
    """Every name under `folder`, links not followed, with its kind, size and modification time."""
    out = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            st = os.lstat(path)
            out[os.path.relpath(path, folder)] = (st.st_mode, st.st_size, st.st_mtime_ns)
    return out


def make_at(path, kind):
    """Puts `kind` at `path`: a FIFO, a link to /dev/stdin or /dev/zero, a folder, a file without read rights, or
    a sparse file of 2 GB."""
    if kind == "a FIFO":
        os.mkfifo(path)
    elif kind.startswith("a link to "):
        os.symlink(kind[len("a link to "):], path)
    elif kind == "a folder":
        os.mkdir(path)
    elif kind == "a file without read rights":
        with open(path, "w") as f:
            f.write("x\n")
        os.chmod(path, 0)
    else:
        with open(path, "wb") as f:
            f.truncate(2 << 30)


def remove_at(path):
    if os.path.isdir(path) and not os.path.islink(path):
        os.rmdir(path)
    else:
        os.unlink(path)


def what_stands_where_the_start_reads(suite):
    """The P2P state file, the TLS key and the configuration file, each in turn a FIFO, a link to /dev/stdin (a
    pipe here), a link to /dev/zero, a folder, a file without read rights (unless root) or a sparse 2 GB file:
    exit 1 within 10 s, one line naming the file and what stands there or the bound, the data directory as it was.
    A FIFO of p2pstate.bin held the start deaf to SIGTERM, /dev/stdin there left it hanging, a 2 GB key held a
    core for a minute, /dev/zero as the configuration grew without a bound. A FIFO, a pipe or a device as the
    configuration is read to its end as before, now within the bound."""
    node = suite.node("kinds")
    state = os.path.join(node.data_dir, str(node.p2p), "p2pstate.bin")
    os.makedirs(os.path.dirname(state))
    place = os.path.join(node.root, "placed")
    certificate = os.path.join(node.root, "node.crt")
    with open(certificate, "w") as f:
        f.write("not read: the key is refused first\n")
    tls = ["--rpc-ssl", "enabled", "--rpc-ssl-private-key", place, "--rpc-ssl-certificate", certificate]
    linked = "is a symbolic link: the node writes its peer state only to a file of its own; move the link away"
    said = {"a FIFO": "is a FIFO, not a file", "a link to /dev/stdin": "is a FIFO, not a file",
            "a link to /dev/zero": "is a character device, not a file", "a folder": "is a folder, not a file"}
    rows = []
    for kind in ("a FIFO", "a link to /dev/stdin", "a link to /dev/zero", "a folder"):
        rows.append((state, [], ["The P2P state file %s %s" % (state, linked if "link" in kind else said[kind])],
                     kind))
        rows.append((place, tls, ["--rpc-ssl-private-key %s: %s" % (place, said[kind]), HELP_HINT], kind))
        # A FIFO or a pipe is read to its end, and a device within the bound, as a stream.
        if kind in ("a link to /dev/zero", "a folder"):
            why = "is larger than 1048576 bytes" if kind == "a link to /dev/zero" else said[kind]
            rows.append((place, ["--config-file", place], ["Can't read config file %s: %s" % (place, why)], kind))
    if os.geteuid() != 0:  # root reads any file
        denied = "cannot be read: Permission denied"
        rows += [(state, [], ["The P2P state file %s %s" % (state, denied)], "a file without read rights"),
                 (place, tls, ["--rpc-ssl-private-key %s: %s" % (place, denied), HELP_HINT],
                  "a file without read rights"),
                 (place, ["--config-file", place], ["Can't read config file %s: %s" % (place, denied)],
                  "a file without read rights")]
    rows.append((place, tls, ["--rpc-ssl-private-key %s: is larger than 1048576 bytes" % place, HELP_HINT],
                 "a sparse 2 GB file"))
    rows.append((place, ["--config-file", place], ["Can't read config file %s: is larger than 1048576 bytes" % place],
                 "a sparse 2 GB file"))
    for path, args, lines, kind in rows:
        what = "%s as %s" % (kind, "p2pstate.bin" if path == state else args[2 if args[0] == "--rpc-ssl" else 0])
        make_at(path, kind)
        before = tree(node.data_dir)
        t0 = time.monotonic()
        code, out, err = run_refused(node, args, apart=True)
        took = time.monotonic() - t0
        check_eq((code, err.splitlines(), out), (1, lines, ""), what)
        check(took < scaled(10), "%s: refused in %.1f s" % (what, took))
        check_eq(tree(node.data_dir), before, "the data directory with %s" % what)
        remove_at(path)


def a_peer_state_past_its_bound(suite):
    """A sparse 2 GB p2pstate.bin: the node says once that it starts with no saved peers, copies nothing (each
    start had written 2 GB of zeros to p2pstate.bin.unportable), and its stop puts a peer list of its own there."""
    node = suite.node("big-state")
    state = os.path.join(node.data_dir, str(node.p2p), "p2pstate.bin")
    os.makedirs(os.path.dirname(state))
    make_at(state, "a sparse 2 GB file")
    offset = console_size(node)
    node.start()
    check_eq(os.path.dirname(state), os.path.join(node.data_dir, str(node.p2p)), "the state's folder kept its port")
    folder = os.path.dirname(state)
    check_eq(sorted(os.listdir(folder)), ["p2pstate.bin"], "the state's folder after the start")
    used = sum(os.lstat(os.path.join(folder, n)).st_blocks * 512 for n in os.listdir(folder))
    check(used < 64 << 10, "the state's folder uses %d bytes on disk after the start" % used)
    stop(node)
    line = "The P2P state file %s is larger than 8388608 bytes: starting with no saved peers" % state
    check_eq(console_since(node, offset).count(line), 1, "said once")
    check(os.path.getsize(state) < 1 << 20, "the stop's peer list: %d bytes" % os.path.getsize(state))
    check_eq(sorted(os.listdir(folder)), ["p2pstate.bin"], "the state's folder after the stop")


def a_link_at_the_peer_state(suite):
    """p2pstate.bin a symbolic link to an operator's notes: the start refuses in one line and the notes stay byte
    for byte (the stop had written the peer state into them); a hard link to them is replaced at the stop by a
    file of the node's own, the notes as they were."""
    node = suite.node("state-links")
    folder = os.path.join(node.data_dir, str(node.p2p))
    os.makedirs(folder)
    state = os.path.join(folder, "p2pstate.bin")
    notes = os.path.join(node.root, "notes")
    text = b"an operator's notes\n"
    with open(notes, "wb") as f:
        f.write(text)
    os.symlink(notes, state)
    line = ("The P2P state file %s is a symbolic link: the node writes its peer state only to a file of its own; "
            "move the link away" % state)
    code, out, err = run_refused(node, [], apart=True)
    check_eq((code, err.splitlines(), out), (1, [line], ""), "a symbolic link at p2pstate.bin")
    os.unlink(state)
    os.link(notes, state)
    node.start()
    check_eq(sorted(os.listdir(folder)), ["p2pstate.bin"], "the state's folder after the start")
    stop(node)
    with open(notes, "rb") as f:
        check_eq(f.read(), text, "the operator's notes")
    check(not os.path.samefile(notes, state), "the stop's file is the node's own")


def programs_and_sockets_as_the_log(suite):
    """A --log-file on the program of --block-notify, --reorg-notify or --block-rate-notify (named first in the
    command text, with its placeholders after it), or on a --zmq-pub ipc:// socket's path: one line names it,
    exit 1, the program byte for byte. The program became the log."""
    node = suite.node("programs")
    program = os.path.join(node.root, "on-event.sh")
    script = b"#!/bin/sh\necho \"$@\" >> /dev/null\n"
    with open(program, "wb") as f:
        f.write(script)
    os.chmod(program, 0o755)
    rows = [("block-notify", program + " %s", program, "program"),
            ("reorg-notify", program + " %s %h %n %d", program, "program"),
            ("block-rate-notify", program + "\t%t %b %e", program, "program"),
            ("zmq-pub", "ipc://" + os.path.join(node.root, "pub.sock"), os.path.join(node.root, "pub.sock"), "socket")]
    for option, value, path, kind in rows:
        line = "--log-file %s: that is %s, the --%s %s; give the path of a file of its own" % (path, path, option, kind)
        refused(node, ["--" + option, value, "--log-file", path], line, "--" + option)
        with open(program, "rb") as f:
            check_eq(f.read(), script, "the program with --" + option)
        check(not os.path.exists(node.data_dir), "nothing made with --" + option)


# The mode an open(2) wrapper passes on: its third argument, there only when the file may be made.
OPEN_MODE = r"""
#define MODE(flags) \
  mode_t mode = 0; \
  if ((flags) & (O_CREAT | O_TMPFILE)) { \
    va_list ap; \
    va_start(ap, flags); \
    mode = va_arg(ap, mode_t); \
    va_end(ap); \
  }
"""

# The open of a file whose name ends in ZELD_TEST_HOLD waits, once ZELD_TEST_HELD is made, until ZELD_TEST_RELEASE
# is there: a read the test stops the node in.
HOLD_OPEN = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static void hold(const char* path) {
  const char* name = getenv("ZELD_TEST_HOLD");
  const char* held = getenv("ZELD_TEST_HELD");
  const char* release = getenv("ZELD_TEST_RELEASE");
  if (path == NULL || name == NULL || held == NULL || release == NULL) return;
  size_t n = strlen(name), m = strlen(path);
  if (m < n || strcmp(path + m - n, name) != 0 || (m > n && path[m - n - 1] != '/')) return;
  if (access(release, F_OK) == 0) return;
  int fd = (int)syscall(SYS_openat, AT_FDCWD, held, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  while (access(release, F_OK) != 0) {
    struct timespec step = {0, 10000000};
    nanosleep(&step, NULL);
  }
}

""" + OPEN_MODE + r"""
#define HOLD_OPEN(name) \
  int name(const char* path, int flags, ...) { \
    static int (*real)(const char*, int, ...); \
    MODE(flags) \
    hold(path); \
    if (real == NULL) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, #name); \
    return real(path, flags, mode); \
  }
#define HOLD_OPENAT(name) \
  int name(int dir, const char* path, int flags, ...) { \
    static int (*real)(int, const char*, int, ...); \
    MODE(flags) \
    hold(path); \
    if (real == NULL) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, #name); \
    return real(dir, path, flags, mode); \
  }
HOLD_OPEN(open)
HOLD_OPEN(open64)
HOLD_OPENAT(openat)
HOLD_OPENAT(openat64)
"""


# The options --help says name a file, a path or a program, each kept from the log: those of the rows of
# programs_and_sockets_as_the_log, of log_on_files_given_by_option (test_start_refusals.py), and the log's own.
KEPT_BY_ROWS = {"block-notify", "reorg-notify", "block-rate-notify", "zmq-pub", "config-file", "rpc-ssl-private-key",
                "rpc-ssl-certificate", "rpc-ssl-ca-certificates", "ban-list", "extra-messages-file"}
THE_LOGS_OWN = {"log-file", "max-log-file-size", "max-log-files"}


def every_option_naming_a_file_has_a_row(suite):
    """Each option whose --help names a file, a path or a program is one a row above gives as the log: a new such
    option fails here until it joins the node's list of them, and a row shows it kept."""
    exe = suite.need_node()
    text = subprocess.run([exe, "--help"], capture_output=True, text=True, timeout=scaled(30)).stdout
    described, current = {}, None
    for line in text.splitlines():
        m = re.match(r"^  --([a-z0-9-]+)(.*)$", line)
        if m:
            current = m.group(1)
            described[current] = m.group(2)
        elif current is not None and line.startswith("   "):
            described[current] += " " + line.strip()
    naming = {o for o, d in described.items() if re.search(r"\b(file|files|path|program)\b", d, re.IGNORECASE)}
    check_eq(sorted(naming - THE_LOGS_OWN), sorted(KEPT_BY_ROWS), "the options --help says name a file or a program")


def sigterm_pending(pid):
    """Whether a SIGTERM sent to the process `pid` waits to be taken by one of its threads."""
    bit = 1 << (signal.SIGTERM - 1)
    for status in ["/proc/%d/status" % pid] + ["/proc/%d/task/%s/status" % (pid, t)
                                                for t in os.listdir("/proc/%d/task" % pid)]:
        try:
            with open(status) as f:
                for line in f:
                    if line.startswith(("ShdPnd:", "SigPnd:")) and int(line.split()[1], 16) & bit:
                        return True
        except FileNotFoundError:
            pass
    return False


def stop_during_each_read(suite):
    """SIGTERM while the start reads the log's record, the --ban-list file and the --extra-messages-file (each
    read held in its open until the signal came): the start ends once the read is done, exit 0, "Node stopped."
    on the console, and no RPC port was opened."""
    library = build_library(os.path.join(suite.workdir, "hold-open"), "hold_open", HOLD_OPEN, "held open")
    node = suite.node("held-reads")
    files = os.path.join(node.root, "files")
    os.makedirs(files)
    folder = os.path.join(node.root, "logs")
    os.makedirs(folder)
    ban_list = os.path.join(files, "bans")
    with open(ban_list, "w") as f:
        f.write("10.0.0.1\n")
    messages = os.path.join(files, "messages")
    with open(messages, "w") as f:
        f.write("bWVzc2FnZQ==\n")
    with open(os.path.join(files, "miner_conf.json"), "w") as f:
        f.write("{}\n")
    with open(os.path.join(folder, "node.log.rolled"), "w") as f:
        f.write("rolled files of the log: device inode size mtime-ns name\n")
    rows = [("the log's record", "node.log.rolled", ["--log-file", os.path.join(folder, "node.log")]),
            ("the --ban-list file", "bans", ["--ban-list", ban_list]),
            ("the --extra-messages-file", "messages", ["--extra-messages-file", messages])]
    for i, (what, name, args) in enumerate(rows):
        held = os.path.join(node.root, "held-%d" % i)
        release = os.path.join(node.root, "release-%d" % i)
        node.extra_args = args
        node.extra_env = dict(preload_env(library), ZELD_TEST_HOLD=name, ZELD_TEST_HELD=held,
                              ZELD_TEST_RELEASE=release)
        offset = console_size(node)
        node._spawn()
        wait_until("the read of %s held" % what, lambda: os.path.exists(held) or node.proc.poll() is not None, 60)
        check(node.proc.poll() is None, "%s: the start ended before the read: %d" % (what, node.proc.poll() or 0))
        node.proc.send_signal(signal.SIGTERM)
        # Released once the node's signal thread has taken the signal: a release before it, under load, let the
        # start run on to its next step before the signal was seen.
        wait_until("%s: the signal taken" % what, lambda: not sigterm_pending(node.proc.pid), 60)
        open(release, "w").close()
        code = node.proc.wait(scaled(60))
        node.proc = None
        check_eq(code, 0, "%s: exit code" % what)
        console = console_since(node, offset)
        check("Node stopped." in console, "%s: the console: %r" % (what, console[-500:]))
        check("RPC server initialized OK" not in console, "%s: no RPC server started" % what)
    node.extra_env = {}
    node.extra_args = []


# A volume without extended attributes, and a roll of the log named by ZELD_TEST_LOG_NAME ended by SIGKILL at the
# step ZELD_TEST_KILL_AT of its ZELD_TEST_KILL_NTH-th time: "renamed" once the log's file has its rolled name,
# "temp-made" once the record's new text has its temporary file (made, or linked from one without a name), "record-renamed" once the record is in place.
KILL_AT = NO_XATTR + r"""
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char* base(const char* p) {
  const char* s = strrchr(p, '/');
  return s ? s + 1 : p;
}

static void reached(const char* step) {
  static int seen;
  const char* at = getenv("ZELD_TEST_KILL_AT");
  const char* nth = getenv("ZELD_TEST_KILL_NTH");
  if (at != NULL && nth != NULL && strcmp(at, step) == 0 && ++seen == atoi(nth)) kill(getpid(), SIGKILL);
}

static int named(const char* p, const char* before, const char* after, int exact) {
  const char* log = getenv("ZELD_TEST_LOG_NAME");
  char want[512];
  if (log == NULL || p == NULL) return 0;
  snprintf(want, sizeof(want), "%s%s%s", before, log, after);
  const char* b = base(p);
  return exact ? strcmp(b, want) == 0 : strncmp(b, want, strlen(want)) == 0;
}

static void created(const char* path, int flags) {
  size_t n = path ? strlen(path) : 0;
  if ((flags & O_CREAT) && named(path, ".", ".rolled.", 0) && n > 4 && strcmp(path + n - 4, ".tmp") == 0)
    reached("temp-made");
}

int renameat2(int d1, const char* from, int d2, const char* to, unsigned int flags) {
  static int (*real)(int, const char*, int, const char*, unsigned int);
  if (real == NULL) real = (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
  int r = real(d1, from, d2, to, flags);
  if (r == 0 && named(to, "", "-", 0)) reached("renamed");
  return r;
}
int linkat(int d1, const char* from, int d2, const char* to, int flags) {
  static int (*real)(int, const char*, int, const char*, int);
  if (real == NULL) real = (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
  int r = real(d1, from, d2, to, flags);
  if (r == 0) created(to, O_CREAT);
  return r;
}
int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (real == NULL) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  int r = real(from, to);
  if (r == 0 && named(to, "", ".rolled", 1)) reached("record-renamed");
  return r;
}
int renameat(int d1, const char* from, int d2, const char* to) {
  static int (*real)(int, const char*, int, const char*);
  if (real == NULL) real = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
  int r = real(d1, from, d2, to);
  if (r == 0 && named(to, "", ".rolled", 1)) reached("record-renamed");
  return r;
}

""" + OPEN_MODE + r"""
int open(const char* path, int flags, ...) {
  static int (*real)(const char*, int, ...);
  MODE(flags)
  if (real == NULL) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
  int r = real(path, flags, mode);
  if (r >= 0) created(path, flags);
  return r;
}
int openat(int dir, const char* path, int flags, ...) {
  static int (*real)(int, const char*, int, ...);
  MODE(flags)
  if (real == NULL) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
  int r = real(dir, path, flags, mode);
  if (r >= 0) created(path, flags);
  return r;
}
"""


def rolls_ended_at_each_step(suite):
    """The default log on a volume without extended attributes, --max-log-files 3, its third roll ended by SIGKILL
    once the log's file has its rolled name, once the record's new text has its temporary file, and once the
    record is in place: the next start keeps to two of the log's rolled files and leaves no temporary file, and
    so does the stop after it rolled on. Thirty SIGKILLs at random moments had left 13, the starts calling the
    older ones foreign, and the temporary files stayed."""
    library = build_library(os.path.join(suite.workdir, "kill-at"), "kill_at", KILL_AT, "roll ended at a step")
    for step in ("renamed", "temp-made", "record-renamed"):
        node = suite.node("ended-" + step, extra_args=["--max-log-file-size", "2000", "--max-log-files", "3",
                                                       "--log-level", "1"])
        env = dict(preload_env(library), ZELD_TEST_LOG_NAME=LOG_NAME)

        def own():
            return rolled_names(node.data_dir, LOG_NAME)

        def temps():
            return [n for n in os.listdir(node.data_dir) if n.startswith("." + LOG_NAME + ".rolled.")]

        node.extra_env = dict(env, ZELD_TEST_KILL_AT=step, ZELD_TEST_KILL_NTH="3")
        node._spawn()
        client = node.client()

        def ended():
            try:
                client.json("/get_info")
            except Exception:
                pass
            return node.proc.poll() is not None

        wait_until("the roll ended at %s" % step, ended, 120, 0.01)
        check_eq(node.proc.returncode, -signal.SIGKILL, "%s: ended by SIGKILL" % step)
        node.proc = None
        node.extra_env = env
        node.start()
        check(len(own()) <= 2, "%s: the start left %r" % (step, own()))
        check_eq(temps(), [], "%s: temporary files after the start" % step)
        first = set(own())
        wait_until("%s: two more rolls" % step, lambda: client.json("/get_info") is not None and
                   len(set(own()) - first) >= 2, 120, 0)
        stop(node)
        check(len(own()) <= 2, "%s: the stop left %r" % (step, own()))
        check_eq(temps(), [], "%s: temporary files at the end" % step)


if __name__ == "__main__":
    Suite().run(record_at_its_name, fifos_where_the_start_reads, what_stands_where_the_start_reads,
                a_peer_state_past_its_bound, a_link_at_the_peer_state, programs_and_sockets_as_the_log,
                every_option_naming_a_file_has_a_row, stop_during_each_read,
                rolls_ended_at_each_step)
