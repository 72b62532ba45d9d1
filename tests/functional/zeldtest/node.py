"""Starting, talking to and stopping a real node, the way its users do."""

import fcntl
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from contextlib import contextmanager

from . import codec

SKIP = 77
LOG_NAME = "zeld-htp-regtest.log"
POLICY_LINE = "ZELD network node requires its own data directory, native difficulty and local RPC."
TLS_PAIR = ("rpc_ssl.key", "rpc_ssl.crt")
KEY_GENERATION_BEGUN = "Generating the RPC TLS key and certificate (once)"
# The start builds the proof-of-work cache (256 MiB) on a thread of its own,
# after RPC answers; its line is below the default level, so a node whose
# memory or threads a scenario measures is started with SETTLE_ARGS.
POW_CACHE_READY = "RandomX main cache initialized"
SETTLE_ARGS = ["--log-level", "+randomx:INFO"]


class Skip(Exception):
    pass


class RpcError(Exception):
    def __init__(self, error):
        super().__init__("%s: %s" % (error.get("code"), error.get("message")))
        self.code = error.get("code")
        self.message = error.get("message")


def timeout_factor() -> float:
    """ZELD_TEST_TIMEOUT_FACTOR, at least 1: sanitizer builds and busy machines
    set it, and every limit here is multiplied by it."""
    try:
        return max(1.0, float(os.environ.get("ZELD_TEST_TIMEOUT_FACTOR", "1")))
    except ValueError:
        return 1.0


def scaled(seconds: float) -> float:
    return seconds * timeout_factor()


_held_ports = []


def _port_range():
    low = 32768
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        pass
    if low < 12000:
        low = 32768
    return low - 10000, low


_next_port = None


def free_port() -> int:
    """A port nobody listens on, held for this process alone. Ports come from
    below the ephemeral range and each one is held by an flock() on a file
    named after it, the same locks the C++ tests take (tests/helpers/ports.h),
    so no two test processes hand out one port at once."""
    import fcntl
    import random
    global _next_port
    first, last = _port_range()
    if _next_port is None:
        _next_port = random.randrange(first, last)
    lock_dir = "/tmp/zeld-test-ports"
    os.makedirs(lock_dir, exist_ok=True)
    try:
        os.chmod(lock_dir, 0o1777)
    except OSError:
        pass
    for _ in range(last - first):
        port = _next_port
        _next_port = port + 1 if port + 1 < last else first
        # A lock file this user cannot open (another user's) is that user's port.
        try:
            fd = os.open(os.path.join(lock_dir, str(port)), os.O_RDWR | os.O_CREAT, 0o666)
        except OSError:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue
        _held_ports.append(fd)  # held, even when in use: nobody here may have it
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        return port
    raise AssertionError("no free port below the ephemeral range")


def port_open(port: int) -> bool:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.settimeout(scaled(0.5))
        return s.connect_ex(("127.0.0.1", port)) == 0


def read_until_closed(s, deadline):
    """The bytes that came on socket `s` until the peer closed or `deadline`
    (monotonic seconds) passed, and whether it closed; `s` is closed then."""
    got = b""
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return got, False
            s.settimeout(left)
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                return got, False
            except ConnectionError:
                return got, True
            if not chunk:
                return got, True
            got += chunk
    finally:
        s.close()


def wait_until(what, predicate, timeout, step=0.2, paused=None):
    """Polls `predicate` until it returns something true, which it returns; the
    limit (scaled by the timeout factor) only decides how long a fault takes to
    fail. While `paused()` holds, the limit's clock stands: work whose length
    no limit can know (a key's generation) is not counted against it."""
    timeout = scaled(timeout)
    last = time.monotonic()
    deadline = last + timeout
    while True:
        value = predicate()
        if value:
            return value
        now = time.monotonic()
        if paused is not None and paused():
            deadline += now - last
        last = now
        if now >= deadline:
            raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(step)  # the poll's step; the deadline above bounds it


def key_generation_running(log):
    """Whether `log` (a run's part of a node's log) shows the RPC TLS key's
    generation begun and not ended: the thread that began it has logged
    nothing since but the generation's own line."""
    at = log.rfind(KEY_GENERATION_BEGUN)
    if at < 0:
        return False
    fields = log[log.rfind("\n", 0, at) + 1:at].split("\t")
    if len(fields) < 2:
        return False
    for line in log[at:].splitlines()[1:]:
        other = line.split("\t")
        if len(other) > 1 and other[1] == fields[1] and "Generating SSL certificate" not in line:
            return False
    return True


_pair_folder = None  # where the suite's TLS pair is kept; Suite sets it


def shared_tls_pair():
    """The key and certificate files a scenario node serves RPC TLS with
    unless it makes its own: made once per build tree with the openssl command
    line, under a lock. The node's own pair is a 4096-bit key, seconds of a
    core and many times that on a busy one, spent in the start it delays."""
    key, crt = (os.path.join(_pair_folder, name) for name in TLS_PAIR)
    if os.path.exists(crt):  # put in place last
        return key, crt
    os.makedirs(_pair_folder, exist_ok=True)
    with open(os.path.join(_pair_folder, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(crt):
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key + ".new",
                            "-out", crt + ".new", "-subj", "/CN=zeld-test", "-days", "3650"],
                           capture_output=True, timeout=scaled(120), check=True)
            os.replace(key + ".new", key)
            os.replace(crt + ".new", crt)
    return key, crt


def give_tls_pair(data_dir):
    """Copies the suite's pair into `data_dir` (made when missing) when it holds
    neither file of a pair; a folder without a suite is left to make its own."""
    if _pair_folder is None or any(os.path.lexists(os.path.join(data_dir, name)) for name in TLS_PAIR):
        return
    os.makedirs(data_dir, exist_ok=True)
    for source, name in zip(shared_tls_pair(), TLS_PAIR):
        target = os.path.join(data_dir, name)
        shutil.copyfile(source, target)
        os.chmod(target, 0o600)


SETTLED_KIB = 1024  # a page table or an arena's top may move while idle


def resident_kib(pid):
    """The resident size of the process `pid`, in KiB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for %d" % pid)


class Client:
    """HTTP JSON, JSON-RPC and binary portable-storage calls on one RPC port."""

    def __init__(self, port, timeout=30):
        self.port = port
        self.timeout = timeout
        self.next_id = 1

    def raw(self, method, path, body=b"", headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=scaled(self.timeout))
        try:
            conn.request(method, path, body=body, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, resp.read()
        finally:
            conn.close()

    def json(self, path, params=None):
        status, body = self.raw("POST", path, json.dumps(params or {}).encode(), {"Content-Type": "application/json"})
        if status != 200:
            raise AssertionError("%s answered HTTP %d: %r" % (path, status, body[:200]))
        return json.loads(body)

    def rpc_envelope(self, method, params=None, request_id=None):
        if request_id is None:
            request_id = self.next_id
            self.next_id += 1
        body = {"jsonrpc": "2.0", "id": request_id, "method": method}
        if params is not None:
            body["params"] = params
        status, raw = self.raw("POST", "/json_rpc", json.dumps(body).encode(), {"Content-Type": "application/json"})
        if status != 200:
            raise AssertionError("json_rpc %s answered HTTP %d" % (method, status))
        return json.loads(raw)

    def rpc(self, method, params=None):
        answer = self.rpc_envelope(method, params)
        if "error" in answer:
            raise RpcError(answer["error"])
        return answer["result"]

    def rpc_error(self, method, params=None):
        answer = self.rpc_envelope(method, params)
        if "error" not in answer:
            raise AssertionError("%s succeeded where an error was expected: %r" % (method, answer.get("result")))
        return answer["error"]

    def binary(self, path, section):
        status, body = self.raw("POST", path, codec.ps_dumps(section), {"Content-Type": "application/octet-stream"})
        if status != 200:
            raise AssertionError("%s answered HTTP %d" % (path, status))
        return codec.ps_loads(body)


class Node:
    """One tarvikd on its own data directory, HOME and free ports."""

    def __init__(self, exe, workdir, name="node", extra_args=None, zmq_pub=False, own_tls_pair=False):
        self.exe = exe
        # A node about the pair it makes at its first start; every other one
        # is given the suite's before it starts (launch_args).
        self.own_tls_pair = own_tls_pair
        self.root = os.path.join(workdir, name)
        self.data_dir = os.path.join(self.root, "data")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home, exist_ok=True)
        self.extra_args = list(extra_args or [])
        self.want_zmq_pub = zmq_pub
        self.proc = None
        self.preexec = None  # run in the child before the node starts: how faults such as a low limit are set
        self.extra_env = {}  # added to the node's environment: how a preloaded fault is set
        self.stdin_data = None  # bytes the node reads on standard input, then its end; else /dev/null
        self.log_offset = 0
        self.stderr_path = os.path.join(self.root, "stderr.txt")
        self.stdout_path = os.path.join(self.root, "stdout.txt")
        # With through_reader, standard output goes through a reader process
        # of its own (as in `tarvikd | tee`), which end_stdout_reader ends.
        self.through_reader = False
        self.reader = None
        self.pick_ports()

    def pick_ports(self):
        ports = set()
        while len(ports) < 5:
            ports.add(free_port())
        self.p2p, self.rpc_port, self.restricted_port, self.zmq_port, self.zmq_pub_port = sorted(ports)

    @property
    def log_path(self):
        return os.path.join(self.data_dir, LOG_NAME)

    def args(self):
        a = [
            self.exe, "--data-dir", self.data_dir,
            "--p2p-bind-ip", "127.0.0.1", "--p2p-bind-port", str(self.p2p),
            "--rpc-bind-port", str(self.rpc_port),
            "--rpc-restricted-bind-ip", "127.0.0.1", "--rpc-restricted-bind-port", str(self.restricted_port),
            "--zmq-rpc-bind-port", str(self.zmq_port),
            "--non-interactive",
        ]
        if self.want_zmq_pub:
            a += ["--zmq-pub", "tcp://127.0.0.1:%d" % self.zmq_pub_port]
        return a + self.extra_args

    def serves_data_dir_pair(self):
        """Whether the node's RPC TLS comes from its data directory's pair: not
        with a key and a certificate of its own given, nor with TLS off."""
        a = self.extra_args
        off = any(x == "--rpc-ssl" and y == "disabled" for x, y in zip(a, a[1:])) or "--rpc-ssl=disabled" in a
        return not off and not any(x.split("=")[0] == "--rpc-ssl-private-key" for x in a)

    def launch_args(self):
        """args() for a start that goes on to serve: a data directory without a
        TLS pair gets the suite's first, unless the node makes its own or serves
        no pair of the data directory."""
        if not self.own_tls_pair and self.serves_data_dir_pair():
            give_tls_pair(self.data_dir)
        return self.args()

    def env(self):
        env = dict(os.environ)
        env["HOME"] = self.home
        env.pop("XDG_DATA_HOME", None)
        env.update(self.extra_env)
        return env

    def ports(self):
        p = [self.p2p, self.rpc_port, self.restricted_port, self.zmq_port]
        return p + [self.zmq_pub_port] if self.want_zmq_pub else p

    def _spawn(self):
        # A restart appends to the same log: only what this run writes counts.
        self.log_offset = len(self.log_text())
        with open(self.stdout_path, "ab") as out, open(self.stderr_path, "ab") as err:
            stdout = out
            if self.through_reader:
                self.reader = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=out, close_fds=True)
                stdout = self.reader.stdin
            stdin = subprocess.DEVNULL if self.stdin_data is None else subprocess.PIPE
            self.proc = subprocess.Popen(self.launch_args(), env=self.env(), stdin=stdin, stdout=stdout,
                                         stderr=err, close_fds=True, preexec_fn=self.preexec)
            if self.stdin_data is not None:
                self.proc.stdin.write(self.stdin_data)  # within the pipe's buffer: never waits
                self.proc.stdin.close()
            if self.reader is not None:
                self.reader.stdin.close()  # the node holds the pipe's only writing end

    def end_stdout_reader(self):
        """Ends the reader of the node's standard output: its next console line meets a closed pipe."""
        if self.reader is not None:
            self.reader.kill()
            self.reader.wait(scaled(10))
            self.reader = None

    def start(self, timeout=60):
        """Starts and waits for "/get_info" to answer OK; retries once on fresh
        ports when the first attempt died. A restart keeps the ports: they are
        held for this process (free_port), so no other test has taken one, and
        the peer state lives in a folder named after the P2P port."""
        for attempt in range(2):
            self._spawn()
            try:
                self.wait_ready(timeout)
                return self
            except AssertionError:
                if self.proc.poll() is None or attempt == 1:
                    raise
                self.pick_ports()
        return self

    def wait_ready(self, timeout=60):
        client = Client(self.rpc_port, timeout=5)

        def ready():
            if self.proc.poll() is not None:
                raise AssertionError("node exited with %d during start-up" % self.proc.returncode)
            try:
                return client.json("/get_info").get("status") == "OK"
            except (OSError, AssertionError, ValueError, http.client.HTTPException):
                return False

        wait_until("the node's RPC", ready, timeout, 0.25, self.generating_key)

    def wait_settled(self, timeout=120):
        """Waits until this run's start has done what it goes on with after
        RPC answers: the proof-of-work cache is built (its line), and the
        resident size then holds still across three reads. Figures of the
        node taken before that measure the start, not what a scenario does."""
        check(SETTLE_ARGS[1] in self.args(), "a node waited on to settle is started with SETTLE_ARGS")

        def built():
            check(self.proc.poll() is None, "the node exited with %s while it settled" % self.proc.returncode)
            return POW_CACHE_READY in self.log_text()[self.log_offset:]

        wait_until("the proof-of-work cache", built, timeout)
        sizes = []

        def still():
            check(self.proc.poll() is None, "the node exited with %s while it settled" % self.proc.returncode)
            sizes.append(resident_kib(self.proc.pid))
            return len(sizes) >= 3 and max(sizes[-3:]) - min(sizes[-3:]) <= SETTLED_KIB

        wait_until("the node's resident size to hold still", still, timeout, 0.2)
        return self

    def generating_key(self):
        """Whether this run is making its RPC TLS key now."""
        return key_generation_running(self.log_text()[self.log_offset:])

    def client(self, restricted=False):
        return Client(self.restricted_port if restricted else self.rpc_port)

    @contextmanager
    def zmq_rpc(self):
        """A REQ socket on the node's ZMQ RPC port that gives up on an answer after 30 s (scaled)."""
        import zmq

        ctx = zmq.Context()
        req = ctx.socket(zmq.REQ)
        try:
            req.setsockopt(zmq.LINGER, 0)
            req.setsockopt(zmq.RCVTIMEO, int(scaled(30) * 1000))
            req.connect("tcp://127.0.0.1:%d" % self.zmq_port)
            yield req
        finally:
            req.close()
            ctx.term()

    def log_text(self):
        # A FIFO or a folder at the log's place (as some scenarios put there) holds no text, and a FIFO's read would wait.
        if not os.path.isfile(self.log_path):
            return ""
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stop(self, sig=signal.SIGTERM, timeout=30):
        """Stops with `sig`; requires exit code 0, "Node stopped." in the log and every port closed."""
        if self.proc is None:
            return
        proc = self.proc
        if proc.poll() is None:
            proc.send_signal(sig)
        try:
            code = proc.wait(scaled(timeout))
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(scaled(10))
            self.proc = None
            raise AssertionError("node still running %d s after %s; killed" % (timeout, signal.Signals(sig).name))
        self.proc = None
        self.end_stdout_reader()
        if code != 0:
            raise AssertionError("node exited with %d after %s" % (code, signal.Signals(sig).name))
        if "Node stopped." not in self.log_text()[self.log_offset:]:
            raise AssertionError("no \"Node stopped.\" in the log of this run")
        wait_until("the node's ports to close", lambda: not any(port_open(p) for p in self.ports()), 10)

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(scaled(10))
        self.proc = None
        self.end_stdout_reader()

    def report(self, out=sys.stderr):
        print("node log: %s" % self.log_path, file=out)
        lines = self.log_text().splitlines()[-50:]
        for line in lines:
            print("  " + line, file=out)
        for path in (self.stderr_path,):
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    tail = f.read().splitlines()[-20:]
            except OSError:
                tail = []
            if tail:
                print("node stderr:", file=out)
                for line in tail:
                    print("  " + line, file=out)


def options():
    """Command line of a test script: --tarvikd PATH --source DIR --build DIR [--zmq ON|OFF] [--wallet PATH]."""
    import argparse
    p = argparse.ArgumentParser()
    p.add_argument("--tarvikd", default="")
    p.add_argument("--source", required=True)
    p.add_argument("--build", default="")
    p.add_argument("--zmq", default="OFF")
    p.add_argument("--wallet", default="")
    return p.parse_args()


class Suite:
    """Runs one scenario: a temporary folder, the nodes it starts, and on
    failure the path and tail of each node's log. Exit codes: 0 pass, 1 fail,
    77 skipped."""

    def __init__(self):
        global _pair_folder
        self.opts = options()
        self.workdir = tempfile.mkdtemp(prefix="zeld-functional-")
        self.nodes = []
        self.keep = False
        # One pair for every scenario of a build tree.
        _pair_folder = os.path.join(self.opts.build or self.workdir, "tests", "functional", "rpc_tls")

    def genesis(self):
        header = os.path.join(self.opts.source, "src", "cryptonote_basic", "cryptonote_config.h")
        return codec.genesis_id(*codec.main_genesis(header))

    def need_node(self):
        exe = self.opts.tarvikd
        if not exe:
            raise Skip("the node executable tarvikd is not part of this build")
        if not os.access(exe, os.X_OK):
            raise AssertionError("tarvikd is part of the build but not built: %s" % exe)
        return exe

    def need_wallet(self):
        if not os.access(self.opts.wallet, os.X_OK):
            raise AssertionError("the test wallet program is not built: %r" % self.opts.wallet)
        return self.opts.wallet

    def node(self, name="node", **kw):
        n = Node(self.need_node(), self.workdir, name, **kw)
        self.nodes.append(n)
        return n

    def run(self, *steps):
        code = 0
        try:
            for step in steps:
                print("== %s" % step.__name__, flush=True)
                step(self)
            for n in self.nodes:
                if n.proc is not None:
                    n.stop()
            # A log that is no regular file (a scenario's FIFO) would hold the read.
            made = [n.root for n in self.nodes if not n.own_tls_pair and os.path.isfile(n.log_path)
                    and KEY_GENERATION_BEGUN in n.log_text()]
            check(not made, "nodes made their own RPC TLS key, not asked to (own_tls_pair): %s" % made)
        except Skip as s:
            print("SKIPPED: %s" % s, flush=True)
            code = SKIP
        except BaseException as e:
            import traceback
            traceback.print_exc()
            print("FAILED: %s" % e, file=sys.stderr)
            for n in self.nodes:
                n.report()
            code = 1
            self.keep = True
        finally:
            for n in self.nodes:
                if n.proc is not None and n.proc.poll() is None:
                    n.kill()
                    if code == 0:
                        print("FAILED: a node was still running at the end and was killed", file=sys.stderr)
                        code = 1
                        self.keep = True
            if self.keep:
                print("kept for inspection: %s" % self.workdir, file=sys.stderr)
            else:
                shutil.rmtree(self.workdir, ignore_errors=True)
        sys.exit(code)


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def check_eq(got, want, what):
    if got != want:
        raise AssertionError("%s: got %r, want %r" % (what, got, want))
