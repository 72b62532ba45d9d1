#!/usr/bin/env python3
"""Starts the node refuses, each with its reason on the console at the
default log level: a mistyped option or a bad option value (the reason and one
line pointing at --help, not the option list), a bad line in the
configuration file, also at the end of a long one, a rule of the start
policy, a data directory that another node owns (named before its ports,
with no log written), and what the servers would only meet late (a port
taken or shared, an RPC address, a TLS file that is no PEM, a key and a
certificate of two pairs (of each key type), a pair of a type no handshake
can use (DSA, Ed448), connection limits, the log file
where the data directory goes or on a file the node keeps there (another
port's peer state and a store folder reached through a link among them, a
kept name that links to a file not made yet, and a file an option names: the
configuration file, a TLS file, the ban list, a miner's file), a login
without a user name or a password).
A password on standard input is taken, a stop signal ends a start that
waits for it, on a pipe or at the terminal's prompt (the interrupt key
too), and a port or a publisher's path taken while the start runs is
still named. A port a connection holds (one closed, in TIME-WAIT, or open)
is told from one a program listens on, and a data directory that is no
folder is named."""

import os
import platform
import pty
import select
import signal
import socket
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import mining, tls  # noqa: E402
from zeldtest.node import POLICY_LINE, Skip, Suite, check, check_eq, free_port, scaled, wait_until  # noqa: E402
from zeldtest.startup import answers_401, run_refused, run_to_exit  # noqa: E402

BAD_VALUES = [
    ("--p2p-bind-port", "70000"),
    ("--p2p-bind-port", "abc"),
    ("--p2p-bind-port-ipv6", "65536"),
    ("--rpc-bind-port", "70000"),
    ("--rpc-bind-port", "-1"),
    ("--rpc-restricted-bind-port", "65536"),
    ("--rpc-restricted-bind-port", "abc"),
    ("--zmq-rpc-bind-port", "-1"),
    ("--zmq-rpc-bind-port", "70000"),
    ("--zmq-pub", "tcp://127.0.0.1:65536"),
    ("--tx-proxy", "tor,127.0.0.1:notaport"),
    ("--tx-proxy", "tor,127.0.0.1:70000"),
    ("--anonymous-inbound", "x.onion,127.0.0.1:abc"),
    ("--add-peer", "127.0.0.1:70000"),
    ("--add-priority-node", "127.0.0.1:-1"),
    ("--add-exclusive-node", "127.0.0.1:abc"),
    ("--seed-node", "127.0.0.1:65536"),
    ("--bootstrap-daemon-address", "127.0.0.1:70000"),
    ("--db-sync-mode", "nonsense"),
    ("--max-concurrency", "-1"),
    ("--rpc-max-connections", "-5"),
]
HELP_HINT = "run tarvikd --help for the options"


def bad_option_values(suite):
    for i, (option, value) in enumerate(BAD_VALUES):
        node = suite.node("bad%d" % i)
        code, console = run_refused(node, ["%s=%s" % (option, value)])
        what = "%s %s" % (option, value)
        check_eq(code, 1, "exit code with " + what)
        check("'%s'" % option in console and "'%s'" % value in console,
              "the option and the value on the console with %s: %r" % (what, console[:300]))
        check(not os.path.exists(node.data_dir), "no data directory made with " + what)
        # The reason, at most a line of detail before it, and the hint: no option list after it.
        lines = console.splitlines()
        check(len(lines) <= 3 and lines[-1] == HELP_HINT, "the console with %s ends with the hint: %r" % (what, console))


def mistyped_option(suite):
    node = suite.node("mistyped")
    code, console = run_refused(node, ["--bogus-option"])
    check_eq(code, 1, "exit code with an unknown option")
    check_eq(console.splitlines(), ["Failed to parse arguments: unrecognised option '--bogus-option'", HELP_HINT],
             "the console with an unknown option")
    check(not os.path.exists(node.data_dir), "no data directory made with an unknown option")
    # The hint's help names every option a run may need, the console switch among them.
    code, console = run_to_exit(node, ["--help"])
    check_eq(code, 0, "exit code of --help")
    check("--non-interactive" in console, "--help lists --non-interactive")


def bad_line_after_many(suite):
    """The bad line of a long file is found at once: each line is read once,
    where reading the file's prefixes again took minutes at this length."""
    node = suite.node("longconfig")
    conf = os.path.join(node.root, "node.conf")
    comments = 40000
    with open(conf, "w") as f:
        f.write("# a comment line\n" * comments + "log-level=0\nbogus-key=1\n")
    t0 = time.monotonic()
    code, console = run_refused(node, ["--config-file", conf])
    took = time.monotonic() - t0
    check_eq(code, 1, "exit code with a bad line at the end of a long file")
    check("%s:%d: Unrecognized option 'bogus-key'" % (conf, comments + 2) in console,
          "the file and the line on the console: %r" % console[-300:])
    check(took < scaled(10), "the refusal took %.1f s" % took)


def bad_config_line(suite):
    node = suite.node("config")
    conf = os.path.join(node.root, "node.conf")
    with open(conf, "w") as f:
        f.write("# a node\nlog-level=0\ndb-sync-mode=nonsense\n")
    code, console = run_refused(node, ["--config-file", conf])
    check_eq(code, 1, "exit code with a bad configuration line")
    check("%s:3: " % conf in console, "the file and the line on the console: %r" % console)
    check("db-sync-mode" in console and "nonsense" in console, "the option and the value on the console")
    check_eq(console.splitlines()[-1:], [HELP_HINT], "the hint after the bad line")
    check(not os.path.exists(node.data_dir), "no data directory made")


def policy_rule(suite):
    node = suite.node("policy")
    node.extra_args = ["--zmq-rpc-bind-ip", "0.0.0.0"]
    code, console = run_refused(node)
    check_eq(code, 1, "exit code of a policy refusal")
    lines = console.splitlines()
    check(POLICY_LINE in lines, "the policy's line: %r" % console)
    check_eq(lines[lines.index(POLICY_LINE) + 1], "--zmq-rpc-bind-ip is 0.0.0.0, not 127.0.0.1.",
             "the rule that failed")


def listener(port):
    """What another program listening on 127.0.0.1:`port` holds."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", port))
    s.listen(1)
    return s


def time_wait(port):
    """Whether a connection on 127.0.0.1:`port` as its own end waits in TIME-WAIT."""
    with open("/proc/net/tcp") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    return any(r[1] == "0100007F:%04X" % port and r[3] == "06" for r in rows)


def connection_from(port, closed):
    """A connection of another program that uses 127.0.0.1:`port` as its own
    end, to a listener of its own; `closed` from that end first, so that the
    port waits in TIME-WAIT (a minute) with nobody listening on it. Returns
    what to close once the row is done."""
    server = listener(0)
    client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    client.bind(("127.0.0.1", port))
    client.connect(server.getsockname())
    accepted, _ = server.accept()
    sockets = [server, client, accepted]
    if closed:
        client.close()
        accepted.recv(1)  # the client's end of the stream
        accepted.close()
        wait_until("port %d in TIME-WAIT" % port, lambda: time_wait(port), 10, 0.01)

    class Held:
        def close(self):
            for s in sockets:
                s.close()
    return Held()


def make_socket(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.close()


def cannot_create(path):
    """The reason the system gives for a file that cannot be made at `path`."""
    try:
        open(path, "a").close()
    except OSError as e:
        return e.strerror
    os.unlink(path)
    raise AssertionError("%s can be made here" % path)


NO_PASSWORD = "no password on standard input (give it as the first line there, or give user:password)"
SHARED = "%s %d: %s gives that port too; each server needs a port of its own"
TAKEN = "%s %d: another program listens on 127.0.0.1:%d"
RESERVE = ("add the node's ports to those net.ipv4.ip_local_reserved_ports holds, keeping the ones there (see "
           "docs/running.md)")


def row(what, line, args=(), stdin=b"", env=None, hold=None, ports=None):
    """A start refused with `line`: its extra arguments, its standard input,
    its environment, the port another program listens on (or a call that
    makes what holds it), the node's ports set."""
    return dict(what=what, line=line, args=list(args), stdin=stdin, env=env or {}, hold=hold, ports=ports or {})


def key_pairs(folder):
    """Two pairs of each key type, made as an operator makes them."""
    params = tls.dsa_params(folder)
    return {kind: [tls.make_pair(folder, "%s-%d" % (kind.replace(" ", ""), i), newkey, params) for i in (1, 2)]
            for kind, newkey in tls.KEY_TYPES}


def mismatched_pair_rows(pairs):
    """Per key type a key and the certificate of another pair of that type,
    and keys with the certificate of another type: all load, none is a pair."""
    mixes = [(kind, pairs[kind][0][0], pairs[kind][1][1]) for kind, _ in tls.KEY_TYPES]
    mixes += [("an RSA key, an EC P-256 certificate", pairs["RSA"][0][0], pairs["EC P-256"][0][1]),
              ("an EC P-256 key, an RSA certificate", pairs["EC P-256"][0][0], pairs["RSA"][0][1]),
              ("an Ed25519 key, an EC P-256 certificate", pairs["Ed25519"][0][0], pairs["EC P-256"][0][1])]
    return [row("a key and a certificate that are no pair (%s)" % what,
                "--rpc-ssl-private-key %s: is not the key of --rpc-ssl-certificate %s" % (key, crt),
                ["--rpc-ssl", "enabled", "--rpc-ssl-private-key", key, "--rpc-ssl-certificate", crt])
            for what, key, crt in mixes]


def unserved_pair_rows(pairs):
    """Pairs of the key types no handshake of the node can use, with its
    cipher list and protocol versions: each names its type and those served."""
    return [row("a %s pair" % kind, "--rpc-ssl-private-key %s: %s" % (pairs[kind][0][0], tls.not_served(shown)),
                ["--rpc-ssl", mode, "--rpc-ssl-private-key", pairs[kind][0][0], "--rpc-ssl-certificate",
                 pairs[kind][0][1]])
            for kind, shown in (("DSA", "DSA"), ("Ed448", "ED448")) for mode in ("enabled", "autodetect")]


def mistake_rows(node):
    pairs = key_pairs(node.root)
    missing = os.path.join(node.root, "missing.pem")
    pem = os.path.join(node.root, "present.pem")
    with open(pem, "w") as f:
        f.write("-----BEGIN PRIVATE KEY-----\n")
    empty = os.path.join(node.root, "empty.pem")
    open(empty, "w").close()
    folder = os.path.join(node.root, "a-folder")
    fifo = os.path.join(node.root, "fifo.log")
    sock = os.path.join(node.root, "socket.log")
    os.makedirs(folder)
    os.mkfifo(fifo)
    make_socket(sock)
    sparse = os.path.join(node.root, "sparse-bans")
    with open(sparse, "wb") as f:
        f.truncate(2 << 30)
    past_bound = os.path.join(node.root, "bans-past-bound")
    with open(past_bound, "wb") as f:
        f.truncate((16 << 20) + 1)
    conf = os.path.join(node.root, "log-folder.conf")
    with open(conf, "w") as f:
        f.write("log-file=%s\n" % folder)
    rpc, restricted, zmq = node.rpc_port, node.restricted_port, node.zmq_port
    pub = "tcp://127.0.0.1:%d" % node.zmq_pub_port
    tls = ["--rpc-ssl", "enabled"]
    login = ["--rpc-login", "alice"]
    closed_port, open_port = free_port(), free_port()
    return [
        row("the RPC port held", TAKEN % ("--rpc-bind-port", rpc, rpc), hold=rpc),
        row("the restricted port held", TAKEN % ("--rpc-restricted-bind-port", restricted, restricted),
            hold=restricted),
        row("the ZMQ RPC port held", TAKEN % ("--zmq-rpc-bind-port", zmq, zmq), hold=zmq),
        row("the RPC port held by a closed connection",
            "--rpc-bind-port %d: a closed connection holds 127.0.0.1:%d (TIME-WAIT, for up to a minute); wait, give "
            "another port, or %s" % (closed_port, closed_port, RESERVE),
            hold=lambda: connection_from(closed_port, True), ports={"rpc_port": closed_port}),
        row("the ZMQ RPC port held by an open connection",
            "--zmq-rpc-bind-port %d: an open connection uses 127.0.0.1:%d as its own end (ESTABLISHED); give another "
            "port, or %s" % (open_port, open_port, RESERVE),
            hold=lambda: connection_from(open_port, False), ports={"zmq_port": open_port}),
        row("restricted = RPC", SHARED % ("--rpc-restricted-bind-port", rpc, "--rpc-bind-port"),
            ports={"restricted_port": rpc}),
        row("ZMQ = RPC", SHARED % ("--zmq-rpc-bind-port", rpc, "--rpc-bind-port"), ports={"zmq_port": rpc}),
        row("ZMQ = restricted", SHARED % ("--zmq-rpc-bind-port", restricted, "--rpc-restricted-bind-port"),
            ports={"zmq_port": restricted}),
        row("the publisher's port held", "--zmq-pub %s: another program listens on 127.0.0.1:%d"
            % (pub, node.zmq_pub_port), ["--zmq-pub", pub], hold=node.zmq_pub_port),
        row("publisher = RPC", "--zmq-pub tcp://127.0.0.1:%d: --rpc-bind-port gives that port too; each server needs "
            "a port of its own" % rpc, ["--zmq-pub", "tcp://127.0.0.1:%d" % rpc]),
        row("a missing TLS key", "--rpc-ssl-private-key %s: cannot be read: No such file or directory" % missing,
            tls + ["--rpc-ssl-private-key", missing, "--rpc-ssl-certificate", pem]),
        row("a missing TLS certificate",
            "--rpc-ssl-certificate %s: cannot be read: No such file or directory" % missing,
            tls + ["--rpc-ssl-private-key", pem, "--rpc-ssl-certificate", missing]),
        row("a folder as the TLS key", "--rpc-ssl-private-key %s: is a folder, not a file" % folder,
            tls + ["--rpc-ssl-private-key", folder, "--rpc-ssl-certificate", pem]),
        row("a TLS key that is no PEM",
            "--rpc-ssl-private-key %s: is not a PEM private key that opens without a pass phrase" % pem,
            tls + ["--rpc-ssl-private-key", pem, "--rpc-ssl-certificate", pem]),
        row("an empty TLS key", "--rpc-ssl-private-key %s: is empty" % empty,
            tls + ["--rpc-ssl-private-key", empty, "--rpc-ssl-certificate", pem]),
        row("a key without a certificate",
            "--rpc-ssl-private-key %s: --rpc-ssl-certificate is not given; the key and the certificate go together"
            % pem, ["--rpc-ssl-private-key", pem]),
        # Read in the start before the data directory is made, no longer once the store is open.
        row("a missing ban list", "Can't find ban list file %s - No such file or directory" % missing,
            ["--ban-list", missing]),
        row("a ban list of 2 GB", "Failed to read ban list file %s - it is larger than 16777216 bytes" % sparse,
            ["--ban-list", sparse]),
        row("a ban list a byte past its bound",
            "Failed to read ban list file %s - it is larger than 16777216 bytes" % past_bound,
            ["--ban-list", past_bound]),
        row("a folder as the log", "The log file %s is not a regular file" % folder, ["--log-file", folder]),
        row("a FIFO as the log", "The log file %s is not a regular file" % fifo, ["--log-file", fifo]),
        row("a socket as the log", "The log file %s is not a regular file" % sock, ["--log-file", sock]),
        row("a log in /proc", "Cannot open the log file /proc/nope.log: %s" % cannot_create("/proc/nope.log"),
            ["--log-file", "/proc/nope.log"]),
        row("a folder as the log in the file", "The log file %s is not a regular file" % folder,
            ["--config-file", conf]),
        row("a login without a user name", "Username specified with --rpc-login cannot be empty",
            ["--rpc-login", ":secret"]),
        row("a login of a colon alone", "Username specified with --rpc-login cannot be empty", ["--rpc-login", ":"]),
        row("RPC_LOGIN without a user name", "Username specified with RPC_LOGIN cannot be empty",
            env={"RPC_LOGIN": ":secret"}),
        row("an RPC IPv6 address that is none", "Invalid IP address given for --rpc-bind-ipv6-address",
            ["--rpc-bind-ipv6-address", "garbage"]),
        row("fewer connections than a host's", "rpc-max-connections-per-public-ip is bigger than rpc-max-connections",
            ["--rpc-max-connections", "2"]),
        row("an empty log file", "--log-file is empty: give the path of a file, or leave the option out",
            ["--log-file", ""]),
        row("the data directory as the log",
            "--log-file %s: that is the data directory; give the path of a file" % node.data_dir,
            ["--log-file", node.data_dir]),
        row("a login, no input", "--rpc-login alice: " + NO_PASSWORD, login),
        row("a login, an empty line", "--rpc-login alice: " + NO_PASSWORD, login, stdin=b"\nsecret\n"),
        row("RPC_LOGIN, no input", "RPC_LOGIN alice: " + NO_PASSWORD, env={"RPC_LOGIN": "alice"}),
    ] + mismatched_pair_rows(pairs) + unserved_pair_rows(pairs)


def server_mistakes(suite):
    """What the servers met only late, once the store, the TLS pair, the log
    and the lock were made: one line on standard error with the option, the
    port or file and the cause, the hint, exit code 1, nothing made."""
    node = suite.node("mistakes")
    ports = {name: getattr(node, name) for name in ("rpc_port", "restricted_port", "zmq_port")}
    for r in mistake_rows(node):
        what = r["what"]
        for name, port in dict(ports, **r["ports"]).items():
            setattr(node, name, port)
        node.extra_env = r["env"]
        held = None if r["hold"] is None else r["hold"]() if callable(r["hold"]) else listener(r["hold"])
        try:
            code, out, err = run_refused(node, r["args"], stdin=r["stdin"], apart=True)
        finally:
            if held is not None:
                held.close()
        check_eq(code, 1, "exit code with " + what)
        check_eq(err.splitlines(), [r["line"], HELP_HINT], "standard error with " + what)
        check_eq(out, "", "standard output with " + what)
        check(not os.path.exists(node.data_dir), "no data directory made with " + what)
    # A refused start, run again, meets the same mistake and nothing it left.
    node.extra_env = {}
    code, _, err = run_refused(node, ["--log-file", node.data_dir], apart=True)
    check_eq((code, err.splitlines()[:1]),
             (1, ["--log-file %s: that is the data directory; give the path of a file" % node.data_dir]),
             "a second start with the data directory as the log")


def contents(folder):
    """Every file under `folder`: its bytes and modification time."""
    out = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, folder)] = (f.read(), os.stat(path).st_mtime_ns)
    return out


def log_on_kept_files(suite):
    """A --log-file on a file the node keeps in its data directory (in the
    store's folder, the lock, the TLS pair and the names it is written under
    first, the peer state, the payments file, the checkpoints file, the
    default log's record), there or not yet, named directly, through a link to the data
    directory or to the file, or as a hard link, in each sync mode: one line
    names the file, exit 1, nothing made, every file byte for byte as it was.
    Their lines went into the store, and with --db-sync-mode fastest the
    log's roll moved the store away."""
    node = suite.node("kept")
    node.start()
    mining.mine_round(node.client(), mining.wallet_address(suite.need_wallet()), 3)
    node.stop()
    data = os.path.realpath(node.data_dir)
    peers = "%d/p2pstate.bin" % node.p2p
    made = ["lmdb/data.mdb", "lmdb/lock.mdb", "zeld-htp-regtest.lock", "rpc_ssl.key", "rpc_ssl.crt", peers]
    check_eq([n for n in made if not os.path.isfile(os.path.join(data, n))], [], "files the node left")
    names = made + ["lmdb/in_use", "lmdb/notes.log", "p2pstate.bin", "rpcpayments.bin", "rpcpayments.bin.old",
                    "rpc_ssl.new.key", "rpc_ssl.new.crt"]
    names += ["checkpoints.json", "zeld-htp-regtest.log.rolled"]
    to_data = os.path.join(node.root, "to-data")
    os.symlink(data, to_data)
    hard = os.path.join(node.root, "hard.log")
    os.link(os.path.join(data, "lmdb", "data.mdb"), hard)
    before = contents(data)
    for i, name in enumerate(names):
        kept = os.path.join(data, name)
        to_file = os.path.join(node.root, "to-file-%d.log" % i)
        os.symlink(kept, to_file)
        where = "in the chain store's folder" if name.startswith("lmdb/") else \
            "a file the node keeps in its data directory"
        line = "that is %s, %s; give the path of a file of its own" % (kept, where)
        for given in (kept, os.path.join(to_data, name), to_file):
            for mode in ([], ["--db-sync-mode", "fastest"]):
                what = "--log-file %s %s" % (given, " ".join(mode))
                code, out, err = run_refused(node, ["--log-file", given] + mode, apart=True)
                check_eq((code, err.splitlines(), out), (1, ["--log-file %s: %s" % (given, line), HELP_HINT], ""),
                         what)
                check(contents(data) == before, "the data directory as it was with " + what)
    code, _, err = run_refused(node, ["--log-file", hard], apart=True)
    check_eq((code, err.splitlines()[:1]), (1, ["--log-file %s: that is %s/lmdb/data.mdb, in the chain store's folder; "
                                               "give the path of a file of its own" % (hard, data)]), "a hard link")
    node.data_dir = to_data
    code, _, err = run_refused(node, ["--log-file", os.path.join(data, "lmdb", "data.mdb")], apart=True)
    check_eq((code, err.splitlines()[:1]), (1, ["--log-file %s/lmdb/data.mdb: that is %s/lmdb/data.mdb, in the chain "
                                               "store's folder; give the path of a file of its own" % (data, data)]),
             "the data directory through a link")
    check(contents(data) == before, "the data directory as it was")
    node.data_dir = data

    # Another port's peer state, there or not yet, directly or by a hard link: the start on a port of its own
    # takes none of them.
    old_peers = os.path.join(data, peers)
    node.pick_ports()
    hard_peers = os.path.join(node.root, "peers.log")
    os.link(old_peers, hard_peers)
    before = entries(data)
    # Port 1's folder was never made: no port's is taken for a log.
    new_peers = os.path.join(data, "1/p2pstate.bin")
    for given, kept in ((old_peers, old_peers), (hard_peers, old_peers), (new_peers, new_peers)):
        code, out, err = run_refused(node, ["--log-file", given], apart=True)
        check_eq((code, err.splitlines(), out),
                 (1, ["--log-file %s: that is %s, a file the node keeps in its data directory; give the path of a "
                      "file of its own" % (given, kept), HELP_HINT], ""), "--log-file " + given)
        check_eq(entries(data), before, "the data directory as it was with --log-file " + given)

    # The store is the one the node made: it starts on it, at the round's height, once its file has
    # one name again (a store file with two is refused).
    os.remove(hard)
    node.start()
    check_eq(node.client().json("/get_height")["height"], 3, "the height on the store")
    node.stop()


def log_on_files_given_by_option(suite):
    """A --log-file on a file the node reads by an option, outside the data directory (the configuration file,
    each TLS file, the ban list, the miner's extra messages file and its configuration beside it), named directly
    or through a link: one line names the file, exit 1, the file byte for byte as it was, nothing made. The log
    went into the configuration file, and every later start failed on its lines."""
    node = suite.node("by-option")
    files = os.path.realpath(os.path.join(node.root, "files"))
    os.makedirs(files)
    given = {
        "config-file": "log-level=0\n",
        "rpc-ssl-private-key": "the key\n",
        "rpc-ssl-certificate": "the certificate\n",
        "rpc-ssl-ca-certificates": "the CA certificates\n",
        "ban-list": "10.0.0.1\n",
        "extra-messages-file": "bWVzc2FnZQ==\n",
    }
    args = []
    for option, text in given.items():
        with open(os.path.join(files, option), "w") as f:
            f.write(text)
        args += ["--" + option, os.path.join(files, option)]
    miner_conf = os.path.join(files, "miner_conf.json")
    with open(miner_conf, "w") as f:
        f.write("{}\n")
    before = contents(files)
    rows = [(os.path.join(files, o), "the --%s file" % o) for o in given] + [(miner_conf, "the miner's configuration")]
    for i, (path, what) in enumerate(rows):
        link = os.path.join(node.root, "to-%d.log" % i)
        os.symlink(path, link)
        for log in (path, link):
            code, out, err = run_refused(node, args + ["--log-file", log], apart=True)
            check_eq((code, err.splitlines(), out),
                     (1, ["--log-file %s: that is %s, %s; give the path of a file of its own" % (log, path, what),
                          HELP_HINT], ""), "--log-file " + log)
            check_eq(contents(files), before, "the files as they were with --log-file " + log)
            check(not os.path.exists(node.data_dir), "nothing made with --log-file " + log)


def log_on_kept_link_to_nothing(suite):
    """A kept name of the data directory that is a link to a file not made yet (the peer state of the node's port
    and of the network's, each a link to a file elsewhere): a --log-file on that name, or on the file it leads
    to: one line names the kept name, exit 1, nothing made there. The log went into the link's target, and the
    stop saved the peer state over it."""
    node = suite.node("kept-link")
    os.makedirs(os.path.join(node.data_dir, str(node.p2p)))
    data = os.path.realpath(node.data_dir)
    elsewhere = os.path.realpath(os.path.join(node.root, "elsewhere"))
    os.makedirs(elsewhere)
    for i, name in enumerate(("%d/p2pstate.bin" % node.p2p, "p2pstate.bin")):
        target = os.path.join(elsewhere, "p2p-%d.bin" % i)
        kept = os.path.join(data, name)
        os.symlink(target, kept)
        before = (entries(data), entries(elsewhere))
        for log in (kept, target):
            code, out, err = run_refused(node, ["--log-file", log], apart=True)
            check_eq((code, err.splitlines(), out),
                     (1, ["--log-file %s: that is %s, a file the node keeps in its data directory; give the path of a "
                          "file of its own" % (log, kept), HELP_HINT], ""), "--log-file " + log)
            check_eq((entries(data), entries(elsewhere)), before, "both folders with --log-file " + log)
            check(not os.path.lexists(target), "nothing made at %s with --log-file %s" % (target, log))


def entries(folder):
    """Every entry under `folder`, links not followed: a folder, a link's target, or a file's bytes and time."""
    out = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            if os.path.islink(path):
                out[os.path.relpath(path, folder)] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                out[os.path.relpath(path, folder)] = ("folder",)
            else:
                with open(path, "rb") as f:
                    out[os.path.relpath(path, folder)] = ("file", f.read(), os.stat(path).st_mtime_ns)
    return out


def log_in_linked_store(suite):
    """The store's folder a link to a folder elsewhere (a store on another disk): a --log-file on a file there or
    a new name there, named through the link or by the folder's own path, on a first start and on the store the
    node made: one line names the file, exit 1, neither folder changed. The log made on a first start took the
    store's name, and every start failed on it."""
    node = suite.node("linked")
    elsewhere = os.path.realpath(os.path.join(node.root, "elsewhere"))
    os.makedirs(elsewhere)
    os.makedirs(node.data_dir)
    os.symlink(elsewhere, os.path.join(node.data_dir, "lmdb"))

    def refused(names):
        before = (entries(node.data_dir), entries(elsewhere))
        for name in names:
            for given in (os.path.join(elsewhere, name), os.path.join(node.data_dir, "lmdb", name)):
                code, out, err = run_refused(node, ["--log-file", given], apart=True)
                line = "--log-file %s: that is %s, in the chain store's folder; give the path of a file of its own" % (
                    given, os.path.join(elsewhere, name))
                check_eq((code, err.splitlines(), out), (1, [line, HELP_HINT], ""), "--log-file " + given)
                check_eq((entries(node.data_dir), entries(elsewhere)), before, "both folders with --log-file " + given)

    refused(["data.mdb", "new.log"])
    node.start()
    node.stop()
    check(os.path.isfile(os.path.join(elsewhere, "data.mdb")), "the store made in the linked folder")
    refused(["data.mdb", "lock.mdb", "new.log"])
    node.start()
    node.stop()


def command(node, login):
    """print_height through the command client with `login`: exit code, stdout, stderr."""
    args = [node.exe, "--data-dir", node.data_dir, "--p2p-bind-ip", "127.0.0.1", "--rpc-bind-port",
            str(node.rpc_port)] + (["--rpc-login", login] if login is not None else []) + ["print_height"]
    r = subprocess.run(args, env=node.env(), capture_output=True, text=True, timeout=scaled(60),
                       stdin=subprocess.DEVNULL)
    return r.returncode, r.stdout, r.stderr


def password_on_stdin(suite):
    node = suite.node("stdin-login", extra_args=["--rpc-login", "alice"])
    node.stdin_data = b"secret\nnot the password\n"
    node._spawn()
    wait_until("the node's RPC", lambda: answers_401(node), 60, 0.25)
    check_eq(command(node, "alice:secret"), (0, "1\n", ""), "print_height as alice with the password read")
    for login in ("alice:", "alice:not the password", None):
        code, _, err = command(node, login)
        check_eq(code, 1, "exit code of print_height with the login %r" % login)
        check("HTTP 401" in err, "the login %r refused: %r" % (login, err))
    node.stop()


# The numbers of poll(2) and ppoll(2) on the machines whose /proc/PID/syscall this reads.
POLL_SYSCALLS = {"x86_64": ("7", "271"), "aarch64": ("73",)}


def awaits_password(proc):
    """Whether the start waits for its password: its main thread in a poll of
    standard input and of the event a stop writes."""
    polls = POLL_SYSCALLS.get(platform.machine())
    if polls is None:
        raise Skip("no poll(2) number known for " + platform.machine())
    if proc.poll() is not None:
        raise AssertionError("the start ended with %d before it read the password" % proc.returncode)
    with open("/proc/%d/syscall" % proc.pid) as f:
        call = f.read().split()
    return call[0] in polls and call[2] == "0x2"


def port_taken_during_start(suite):
    """A port free when the start looks at it and taken before its server
    binds (here while the start waits for the password): the start still ends
    with the one line that names the port, after the log's own account."""
    node = suite.node("late", extra_args=["--rpc-login", "alice"])
    proc = subprocess.Popen(node.launch_args(), env=node.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, close_fds=True)
    held = None
    try:
        wait_until("the start to wait for the password", lambda: awaits_password(proc), 60, 0.05)
        held = listener(node.rpc_port)
        out, err = proc.communicate(b"secret\n", timeout=scaled(120))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
        if held is not None:
            held.close()
    check_eq(proc.returncode, 1, "exit code with the RPC port taken during the start")
    check_eq(err.decode().splitlines(), [TAKEN % ("--rpc-bind-port", node.rpc_port, node.rpc_port)],
             "standard error with the RPC port taken during the start")
    check("Exception in main! Failed to initialize core RPC server." in out.decode(), "the log's last word")


def publisher_path_taken_during_start(suite):
    """Two nodes on one ipc:// publisher path: the first passes the checks
    while the path is free and waits for its password, the second binds the
    path meanwhile. The first ends with exit 1 and one line on standard error
    naming the path, after the log's own account; the second keeps it."""
    if suite.opts.zmq != "ON":
        raise Skip("this build has no ZeroMQ interface")
    path = os.path.join(suite.workdir, "shared-pub.sock")
    endpoint = "ipc://" + path
    first = suite.node("pub-first", extra_args=["--rpc-login", "alice", "--zmq-pub", endpoint])
    proc = subprocess.Popen(first.launch_args(), env=first.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, close_fds=True)
    second = None
    try:
        wait_until("the start to wait for the password", lambda: awaits_password(proc), 60, 0.05)
        second = suite.node("pub-second", extra_args=["--zmq-pub", endpoint]).start()
        out, err = proc.communicate(b"secret\n", timeout=scaled(120))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    check_eq(proc.returncode, 1, "exit code of the node that found the publisher's path taken")
    check_eq(err.decode().splitlines(), ["--zmq-pub %s is refused: another program listens on %s" % (endpoint, path)],
             "standard error of the node that found the publisher's path taken")
    check("Exception in main! Failed to initialize zmq_pub" in out.decode(), "the log's last word")
    # The path is still the second node's: its socket was not replaced.
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(path)
    finally:
        s.close()
    second.stop()


def data_dir_not_a_folder(suite):
    """A --data-dir that is a file, a FIFO, or lies below a file: one line
    names it and what it is, before a log or anything else is made."""
    node = suite.node("data-not-a-folder")
    plain = os.path.join(node.root, "a-file")
    with open(plain, "w") as f:
        f.write("x\n")
    fifo = os.path.join(node.root, "a-fifo")
    os.mkfifo(fifo)
    below = os.path.join(plain, "data")
    before = sorted(os.listdir(node.root))
    for path, what in ((plain, "that is a file"), (fifo, "that is a FIFO"), (below, plain + " on its path is a file")):
        node.data_dir = path
        code, out, err = run_refused(node, apart=True)
        line = "--data-dir %s: %s, not a folder; give the path of a folder, or of one to be made" % (path, what)
        check_eq((code, err.splitlines(), out), (1, [line, HELP_HINT], ""), "a start with the data directory " + path)
        check_eq(sorted(os.listdir(node.root)), before, "the files beside the data directory " + path)


def stop_while_password_awaited(suite):
    """SIGTERM or SIGINT while the start waits for its password on a pipe
    that stays open: the start ends as any stop of a start does (exit 0,
    "Node stopped."), with nothing made, and at once."""
    for sig in (signal.SIGTERM, signal.SIGINT):
        node = suite.node("awaiting-%d" % sig, extra_args=["--rpc-login", "alice"])
        proc = subprocess.Popen(node.args(), env=node.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, close_fds=True)
        try:
            wait_until("the start to wait for the password", lambda: awaits_password(proc), 60, 0.05)
            t0 = time.monotonic()
            proc.send_signal(sig)
            # The write end stays open: only the signal can end the wait.
            proc.wait(timeout=scaled(60))
            took = time.monotonic() - t0
            out, err = proc.stdout.read().decode(), proc.stderr.read().decode()
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            for pipe in (proc.stdin, proc.stdout, proc.stderr):
                pipe.close()
        print("the start ended %.3f s after signal %d" % (took, sig))
        check_eq(proc.returncode, 0, "exit code of a start stopped while it waits for the password")
        check_eq(err, "", "standard error of the stopped start")
        check("Node stopped." in out, "the stop on the console: %r" % out)
        check(not os.path.exists(node.data_dir), "no data directory made by the stopped start")


def read_terminal(master, out, wanted_or_end, timeout):
    """Reads the node's terminal into `out` (a bytearray) until
    `wanted_or_end(out)` holds or the terminal's last writer is gone."""
    deadline = time.monotonic() + scaled(timeout)
    while not wanted_or_end(out):
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError("timed out reading the terminal: %r" % bytes(out[-300:]))
        if select.select([master], [], [], min(left, 0.05))[0]:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: nobody holds the terminal any more
                return
            if not chunk:
                return
            out += chunk


def stop_at_the_terminal_prompt(suite):
    """The interrupt key (Ctrl-C, read from the terminal's settings) or
    SIGTERM at the "RPC server password: " prompt on a terminal: the start
    ends as any stop of a start does (exit 0, "Node stopped."), never as a
    password that could not be read, with nothing made."""
    for how in ("the interrupt key", "SIGTERM") * 3:
        node = suite.node("terminal-%s" % how.replace(" ", "-"), extra_args=["--rpc-login", "alice"])
        master, slave = pty.openpty()
        out = bytearray()
        proc = None
        try:
            proc = subprocess.Popen(node.args(), env=node.env(), stdin=slave, stdout=slave, stderr=slave,
                                    close_fds=True, start_new_session=True)
            read_terminal(master, out, lambda o: b"RPC server password: " in o, 60)
            # Keys are read one at a time once the terminal leaves line mode.
            wait_until("the prompt's key mode", lambda: not termios.tcgetattr(slave)[3] & termios.ICANON, 60, 0.01)
            if how == "SIGTERM":
                proc.send_signal(signal.SIGTERM)
            else:
                os.write(master, termios.tcgetattr(slave)[6][termios.VINTR])
            os.close(slave)
            slave = -1
            read_terminal(master, out, lambda o: False, 60)
            proc.wait(timeout=scaled(60))
        finally:
            if proc is not None and proc.poll() is None:
                proc.kill()
                proc.wait()
            for fd in (master, slave):
                if fd >= 0:
                    os.close(fd)
        text = out.decode(errors="replace")
        check_eq(proc.returncode, 0, "exit code after %s at the terminal's prompt" % how)
        check("Node stopped." in text and "could not be read" not in text and HELP_HINT not in text,
              "the terminal after %s: %r" % (how, text[-500:]))
        check(not os.path.exists(node.data_dir), "no data directory made by the stopped start")


def top(node):
    info = node.client().json("/get_info")
    return info["height"], info["top_block_hash"]


def second_node_on_the_same_data_dir(suite):
    first = suite.node("first").start()
    before = top(first)
    store = os.path.join(first.data_dir, "lmdb", "data.mdb")
    store_stat = os.stat(store)
    names = sorted(os.listdir(first.data_dir))
    banners = first.log_text().count("ZELD Native")

    # The same node started twice: its ports are the first one's, its log
    # outside the folder new or one that holds lines already; one line names
    # the lock, and no log is made or written.
    in_use = ("Data directory %s is in use by another node: stop it or give another --data-dir."
              % first.data_dir)
    shared = os.path.join(suite.workdir, "shared.log")
    with open(shared, "w") as f:
        f.write("a line already there\n")
    fresh = os.path.join(suite.workdir, "fresh.log")
    second = suite.node("second")
    second.data_dir = first.data_dir
    for log in (None, fresh, shared):
        second.extra_args = [] if log is None else ["--log-file", log]
        for name in ("p2p", "rpc_port", "restricted_port", "zmq_port"):
            setattr(second, name, getattr(first, name))
        code, out, err = run_refused(second, apart=True)
        check_eq((code, err.splitlines()), (1, [in_use]), "a second node on the same data directory, log %s" % log)
        check_eq(out, "", "standard output of the second node, log %s" % log)
    check(not os.path.exists(fresh), "no log made by the second node")
    with open(shared) as f:
        check_eq(f.read(), "a line already there\n", "the shared log after the second node")
    second.extra_args = []
    second.pick_ports()

    check_eq(top(first), before, "the first node's chain")
    after = os.stat(store)
    check_eq((after.st_size, after.st_mtime_ns), (store_stat.st_size, store_stat.st_mtime_ns),
             "the store after the refused start")
    check_eq(sorted(os.listdir(first.data_dir)), names, "files of the data directory")
    check_eq(first.log_text().count("ZELD Native"), banners, "start-up lines in the first node's log")

    first.stop(signal.SIGTERM)
    second.start()
    check_eq(top(second), before, "the chain seen by the second node")
    second.stop(signal.SIGTERM)


if __name__ == "__main__":
    Suite().run(bad_option_values, mistyped_option, bad_line_after_many, bad_config_line, policy_rule,
                second_node_on_the_same_data_dir, server_mistakes, log_on_kept_files, log_in_linked_store,
                password_on_stdin,
                log_on_files_given_by_option, log_on_kept_link_to_nothing,
                stop_while_password_awaited, stop_at_the_terminal_prompt, port_taken_during_start,
                publisher_path_taken_during_start, data_dir_not_a_folder)
