"""Calls looped beside a chain that moves, and how their answers are judged:
each call reaches the node over HTTP JSON, JSON-RPC, the binary calls, ZMQ or
the console; each answer, through the call's view (what of it stands for the
chain), is kept as text, and must be one of the answers the call gave on the
states the node passed through, each recorded with nothing moving. A
preloaded library starts every read transaction of the store late, as a slow
disk does, so that a write lands between two reads of one answer, or holds
every one until it is let go."""

import json
import os
import threading
import time

from . import codec, console
from .loops import CallLoop
from .node import scaled, wait_until
from .preload import armed_beside_clock

DELAY_SOURCE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <lmdb.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

/* While the arming file exists, a read transaction starts as many microseconds late as the file says; while it
   says "hold", it waits until the file says otherwise or goes. */
static void late_start(void) {
  const char* arm = getenv("ZELD_READ_DELAY_ARM");
  if (arm == NULL) return;
  for (;;) {
    int fd = open(arm, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char text[24];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return;
    text[n] = 0;
    long delay = text[0] == 'h' ? 1000 : atol(text);
    struct timespec left = {delay / 1000000, delay % 1000000 * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    if (text[0] != 'h') return;
  }
}

int mdb_txn_begin(MDB_env* env, MDB_txn* parent, unsigned int flags, MDB_txn** txn) {
  static int (*real)(MDB_env*, MDB_txn*, unsigned int, MDB_txn**) = NULL;
  if (real == NULL) real = (int (*)(MDB_env*, MDB_txn*, unsigned int, MDB_txn**))dlsym(RTLD_NEXT, "mdb_txn_begin");
  if (flags & MDB_RDONLY) late_start();
  return real(env, parent, flags, txn);
}

int mdb_txn_renew(MDB_txn* txn) {
  static int (*real)(MDB_txn*) = NULL;
  if (real == NULL) real = (int (*)(MDB_txn*))dlsym(RTLD_NEXT, "mdb_txn_renew");
  late_start();
  return real(txn);
}
"""

# What of get_info stands for the chain; the rest counts connections, time and the disk.
INFO_KEYS = ("status", "height", "top_block_hash", "cumulative_difficulty", "wide_cumulative_difficulty", "difficulty",
             "wide_difficulty", "tx_count", "tx_pool_size", "block_size_limit", "block_weight_limit",
             "block_size_median", "block_weight_median")
MINER_DATA_KEYS = ("status", "height", "prev_id", "difficulty", "median_weight", "already_generated_coins")
TEMPLATE_KEYS = ("status", "height", "prev_hash", "difficulty", "wide_difficulty", "expected_reward")
# A popped block's vote stays in the fork table's window, so the window and its counts follow the writes, not the chain.
HARD_FORK_KEYS = ("status", "version", "enabled", "state", "earliest_height", "voting")
FAILURES = ("http", "error", "exception")


class ReadDelay:
    """The delay library loaded ahead of `clock`'s; `env` is what the node's
    environment gets, and set() changes the delay of the running node."""

    def __init__(self, clock, folder):
        self.env, self.arm = armed_beside_clock(clock, folder, "read_delay", DELAY_SOURCE, "read delay")
        self.env["ZELD_READ_DELAY_ARM"] = self.arm

    def set(self, us):
        """Every read transaction begun from now starts `us` microseconds late; 0 or None, on time. Reads held
        meanwhile go on, as late as one begun now."""
        if not us:
            if os.path.exists(self.arm):
                os.remove(self.arm)
            return
        self._write(str(us))

    def hold(self):
        """Every read transaction begun from now waits until the next set()."""
        self._write("hold")

    def _write(self, text):
        # Renamed into place, so that the library never reads half a word.
        with open(self.arm + ".new", "w") as f:
            f.write(text)
        os.replace(self.arm + ".new", self.arm)


def only(keys, inner=None):
    """The view of an answer that keeps `keys` (of its member `inner`); a failure stays whole."""

    def view(a):
        if any(k in a for k in FAILURES):
            return a
        part = a.get(inner, {}) if inner else a
        return {k: part[k] for k in keys if k in part}

    return view


def failed(text, kinds=FAILURES):
    """Whether a kept answer is a failure of one of `kinds`."""
    a = json.loads(text)
    return isinstance(a, dict) and any(k in a for k in kinds)


def refused(text):
    """Whether a kept answer refuses: a failure, a status other than OK or a console command that failed."""
    a = json.loads(text)
    return isinstance(a, dict) and (failed(text) or a.get("status", "OK") != "OK" or a.get("exit", 0) != 0)


def without(*keys):
    """The view of an answer without `keys`, which tell the time."""
    return lambda a: {k: v for k, v in a.items() if k not in keys}


def text_of(value):
    if isinstance(value, bytes):
        return value.decode() if value.isascii() and value.decode().isprintable() else value.hex()
    return repr(value)


def canonical(value):
    return json.dumps(value, sort_keys=True, default=text_of)


def json_of(data):
    """A JSON answer; one whose strings carry raw bytes (a blob field) has each byte as one character."""
    try:
        return json.loads(data)
    except UnicodeDecodeError:
        return json.loads(data.decode("latin-1"))


class Caller:
    """How a call reaches the node: each answer is a value, an HTTP status
    other than 200 or an exception is one too."""

    def __init__(self, node, env):
        self.node, self.env = node, env

    def _http(self, path, body, content_type, restricted=False):
        return self.node.client(restricted).raw("POST", path, body, {"Content-Type": content_type})

    def json(self, path, params):
        def call():
            status, data = self._http(path, json.dumps(params).encode(), "application/json")
            return json_of(data) if status == 200 else {"http": status}

        return call

    def rpc(self, method, params, restricted=False):
        """`params` may be a function, asked before each call."""

        def call():
            p = params() if callable(params) else params
            body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": p}).encode()
            status, data = self._http("/json_rpc", body, "application/json", restricted)
            if status != 200:
                return {"http": status}
            a = json_of(data)
            return a["result"] if "result" in a else {"error": a.get("error")}

        return call

    def binary(self, path, section):
        def call():
            status, data = self._http(path, codec.ps_dumps(section), "application/octet-stream")
            return codec.ps_loads(data) if status == 200 else {"http": status}

        return call

    def zmq(self, method, params):
        import zmq
        text = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params})
        state = {}

        def call():
            if "req" not in state:
                ctx = state.setdefault("ctx", zmq.Context())
                req = state["req"] = ctx.socket(zmq.REQ)
                req.setsockopt(zmq.LINGER, 0)
                req.setsockopt(zmq.RCVTIMEO, int(scaled(30) * 1000))
                req.connect("tcp://127.0.0.1:%d" % self.node.zmq_port)
            try:
                state["req"].send_string(text)
                a = json.loads(state["req"].recv())
            except zmq.ZMQError:
                state.pop("req").close()  # a REQ socket without its answer takes no more requests
                raise
            return a["result"] if "result" in a else {"error": a.get("error")}

        return call

    def console(self, *words):
        def call():
            r = console.client_command(self.node, os.path.join(self.node.root, "console"), words, self.env)
            return {"exit": r.returncode, "out": console.console_text(r.stdout), "err": console.console_text(r.stderr)}

        return call


class WriteLog:
    """The writes of a scenario in order, so that an answer can tell which of them it met."""

    def __init__(self):
        self.names = []
        self.ticks = 0  # write i begins at tick 2i + 1 and ends at 2i + 2

    def write(self, name, step):
        self.names.append(name)
        self.ticks += 1
        try:
            step()
        finally:
            self.ticks += 1

    def met(self, span):
        """The writes under way between the ticks of `span`."""
        first, last = span
        return [self.names[i] for i in range(first // 2, (last + 1) // 2)] or ["no write"]


class Reader(CallLoop):
    """One call looped once started, resting `pace` seconds between calls
    (so that the writer's thread gets the interpreter): every answer, through
    `view`, kept as text, and with a `log`, the ticks of the writes at its
    start and end. `quiet` maps each state the node passes through to the
    call's answer there with nothing moving."""

    def __init__(self, name, call, view, pace, log=None):
        self.call, self.view, self.log = call, view, log
        self.answers = []
        self.spans = []
        self.quiet = {}
        self.started = threading.Event()
        self.calling = threading.Lock()  # held for each call, so that pause() can wait for the one under way

        def step():
            self.started.wait()
            with self.calling:
                if not self.started.is_set():
                    return  # paused meanwhile
                first = log.ticks if log else 0
                self.answers.append(self.ask())
                self.spans.append((first, log.ticks if log else 0))
            time.sleep(pace)

        super().__init__(name, step)

    def ask(self):
        try:
            a = self.call()
        except Exception as e:  # an answer that never came is judged as one
            a = {"exception": "%s: %s" % (type(e).__name__, e)}
        return canonical(self.view(a) if isinstance(a, dict) else a)


def start(readers):
    for r in readers:
        r.started.set()


def pause(readers):
    """Each of `readers` ends the call it is in and waits for start(); returns once every call has ended."""
    for r in readers:
        r.started.clear()
    for r in readers:
        with r.calling:
            pass


def stop(readers):
    for r in readers:
        r.started.set()
        r.done.set()
    for r in readers:
        r.stop()


def answered(readers, timeout=120):
    """Waits until each of `readers` has answered since now."""
    marks = [len(r.answers) for r in readers]
    wait_until("every call to answer", lambda: all(len(r.answers) > m or r.error for r, m in zip(readers, marks)),
               scaled(timeout), 0.01)


def tally(readers, path, group=lambda state: state):
    """Prints, for each reader, how many of its answers were each group of
    states' (a group is the first whose answer it is) and how many none's;
    writes the others to `path`, and returns one line for each reader that
    gave any."""
    bad = []
    with open(path, "w") as out:
        for r in readers:
            counts = {}
            for state in r.quiet:
                counts.setdefault(group(state), 0)
            wrong, met = [], {}
            for a, span in zip(r.answers, r.spans):
                state = next((s for s, q in r.quiet.items() if q == a), None)
                if state is None:
                    writes = ", ".join(r.log.met(span)) if r.log else ""
                    met[writes] = met.get(writes, 0) + 1
                    wrong.append("%s  (during %s)" % (a, writes) if r.log else a)
                else:
                    counts[group(state)] += 1
            print("%-40s %5d calls: %s, %d none's" % (r.name, len(r.answers),
                                                      ", ".join("%d %s" % (n, g) for g, n in counts.items()),
                                                      len(wrong)), flush=True)
            if wrong:
                most = sorted(met.items(), key=lambda m: -m[1])[:3]
                during = "; during %s" % "; ".join("%s (%d)" % m for m in most) if r.log else ""
                bad.append("%s: %d of %d%s; e.g. %s" % (r.name, len(wrong), len(r.answers), during, wrong[0][:300]))
                out.write("%s\n  %s\n" % (r.name, "\n  ".join(wrong)))
    return bad
