"""Calls looped beside a chain that moves, and how their answers are judged:
each call reaches the node over HTTP JSON, JSON-RPC, the binary calls, ZMQ or
the console; each answer, through the call's view (what of it stands for the
chain), is kept as text, and must be one of the answers the call gave on the
states the node passed through, each recorded with nothing moving. A
preloaded library starts every read transaction of the store late, as a slow
disk does, so that a write lands between two reads of one answer."""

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

/* While the arming file exists, a read transaction starts as many microseconds late as the file says. */
static void late_start(void) {
  const char* arm = getenv("ZELD_READ_DELAY_ARM");
  if (arm == NULL) return;
  int fd = open(arm, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char text[24];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return;
  text[n] = 0;
  long delay = atol(text);
  struct timespec left = {delay / 1000000, delay % 1000000 * 1000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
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
        """Every read transaction begun from now starts `us` microseconds late; 0 or None, on time."""
        if not us:
            if os.path.exists(self.arm):
                os.remove(self.arm)
            return
        # Renamed into place, so that the library never reads half a number.
        with open(self.arm + ".new", "w") as f:
            f.write(str(us))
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


class Caller:
    """How a call reaches the node: each answer is a value, an HTTP status
    other than 200 or an exception is one too."""

    def __init__(self, node, env):
        self.node, self.env = node, env

    def _http(self, path, body, content_type):
        return self.node.client().raw("POST", path, body, {"Content-Type": content_type})

    def json(self, path, params):
        def call():
            status, data = self._http(path, json.dumps(params).encode(), "application/json")
            return json.loads(data) if status == 200 else {"http": status}

        return call

    def rpc(self, method, params):
        def call():
            body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params}).encode()
            status, data = self._http("/json_rpc", body, "application/json")
            if status != 200:
                return {"http": status}
            a = json.loads(data)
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


class Reader(CallLoop):
    """One call looped once started, resting `pace` seconds between calls
    (so that the writer's thread gets the interpreter): every answer, through
    `view`, kept as text. `quiet` maps each state the node passes through to
    the call's answer there with nothing moving."""

    def __init__(self, name, call, view, pace):
        self.call, self.view = call, view
        self.answers = []
        self.quiet = {}
        self.started = threading.Event()

        def step():
            self.started.wait()
            self.answers.append(self.ask())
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
            wrong = []
            for a in r.answers:
                state = next((s for s, q in r.quiet.items() if q == a), None)
                if state is None:
                    wrong.append(a)
                else:
                    counts[group(state)] += 1
            print("%-40s %5d calls: %s, %d none's" % (r.name, len(r.answers),
                                                      ", ".join("%d %s" % (n, g) for g, n in counts.items()),
                                                      len(wrong)), flush=True)
            if wrong:
                bad.append("%s: %d of %d, e.g. %s" % (r.name, len(wrong), len(r.answers), wrong[0][:300]))
                out.write("%s\n  %s\n" % (r.name, "\n  ".join(wrong)))
    return bad
