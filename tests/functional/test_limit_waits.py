#!/usr/bin/env python3
"""A connection at a limit waits only for places about to be given up, and a
flood of them at a limit costs another host nothing.

At one and at two connections allowed from a host, every read of the store
1.5 s late (the read delay library), eight clients come 40 ms apart, each
sending a call and shutting its sending side: in three waves each, the node
never holds more of the host's sockets that are owed their answer than the
limit's and two more, which its two workers may be refusing at once (an
answered one, whose close may still be under way, holds no place). Every
client is answered or closed unanswered. (The node's two workers are both in
calls at two a host: connections that come meanwhile wait in the kernel's
queue, and one taken up after a call ended may take its place.)

With one connection allowed from a host and the node's descriptors limited
to 128, a client holds its place with megabytes of answer unread after
shutting its sending side, while 3,000 connections come from its host for
six seconds and a reader on 127.0.0.2 makes a call on a new connection
twenty times a second: each of the flood is closed unanswered, every call of
the reader is answered, and no accept fails for want of descriptors.

The verdicts count connections, calls and log lines, not seconds."""

import json
import os
import resource
import select
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest.node import Suite, check, check_eq, read_until_closed, scaled, wait_until  # noqa: E402
from test_short_connections import delayed_node  # noqa: E402

HOST = "127.0.0.1"
OTHER = "127.0.0.2"
ROUNDS = 3
WAVE = 8
SLOW_US = 1500000
DESCRIPTORS = 128
FLOOD_SECONDS = 6
FLOOD_PER_SECOND = 500
READER_PER_SECOND = 20
HEADERS = 4000  # about 3.9 MB of answer
ACCEPT_FAILED = "Accept failed"


def call(method, params):
    return json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params}).encode()


def post(body, extra=""):
    return ("POST /json_rpc HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\n%s\r\n" %
            (HOST, len(body), extra)).encode() + body


def half_closing(port, body, rcvbuf=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.connect((HOST, port))
    try:
        s.sendall(post(body))
        s.shutdown(socket.SHUT_WR)
    except OSError:
        pass  # refused at once: the node reset it
    return s


def read_all(s, timeout):
    """What came until the node closed, and whether it closed within `timeout`."""
    return read_until_closed(s, time.monotonic() + timeout)


def host_sockets(node, host):
    """The peer ports of the node's open sockets on its RPC port whose peer is
    `host`. A read of the socket table while it changes may give one row twice
    or more (three rows of one socket seen under a thread sanitizer): each
    socket counts once."""
    pid = node.proc.pid
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    peer = "%08X" % int.from_bytes(socket.inet_aton(host), "little")
    ports = set()
    with open("/proc/%d/net/tcp" % pid) as f:
        for line in f.read().splitlines()[1:]:
            fields = line.split()
            local, remote = fields[1].split(":"), fields[2].split(":")
            if int(local[1], 16) == node.rpc_port and remote[0] == peer and fields[9] in inodes:
                ports.add(int(remote[1], 16))
    return ports


def has_heard(s):
    """Whether the node has sent the client `s` anything, or closed it (or
    the client has read it all and closed its socket)."""
    if s.fileno() < 0:
        return True
    try:
        s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT)
        return True
    except BlockingIOError:
        return False
    except OSError:
        return True


def answered_ok(got):
    head, sep, body = got.partition(b"\r\n\r\n")
    return bool(sep) and head.split(b" ")[1:2] == [b"200"] and json.loads(body)["result"]["status"] == "OK"


def half_closing_waves(suite):
    by_height = call("get_block_header_by_height", {"height": 0})
    for limit in (1, 2):
        node = suite.n = delayed_node(suite, "half%d" % limit, ["--rpc-max-connections-per-private-ip", str(limit)])
        port = node.rpc_port
        check(answered_ok(read_all(half_closing(port, by_height), scaled(60))[0]), "a call before the waves")
        for wave_round in range(ROUNDS):
            # Every read slow: the node holds the calls it runs. The build
            # before held up to 7 at 1, waiting ones among them.
            suite.delay.set(SLOW_US)
            try:
                peak, owed, failed = [0], [0], []
                done = threading.Event()
                wave, clients = [], {}

                def watch():
                    try:
                        while not done.is_set():
                            ports = host_sockets(node, HOST)
                            # read after the table: one answered meanwhile counts as answered
                            heard = {p for p, c in list(clients.items()) if has_heard(c)}
                            peak[0] = max(peak[0], len(ports))
                            owed[0] = max(owed[0], len(ports - heard))
                            time.sleep(0.002)
                    except Exception as e:  # a watcher that died saw nothing: the wave fails
                        failed.append(e)

                watcher = threading.Thread(target=watch)
                watcher.start()
                try:
                    for _ in range(WAVE):
                        wave.append(half_closing(port, by_height))
                        clients[wave[-1].getsockname()[1]] = wave[-1]
                        time.sleep(0.04)
                    results = [read_all(s, scaled(60)) for s in wave]
                finally:
                    done.set()
                    watcher.join()
            finally:
                suite.delay.set(0)
            answered = sum(1 for got, closed in results if closed and got and answered_ok(got))
            unanswered = sum(1 for got, closed in results if closed and not got)
            print("limit %d, wave %d of %d half-closing clients: %d answered, %d closed unanswered, at most %d of "
                  "the host's sockets at the node, %d owed their answer" %
                  (limit, wave_round + 1, WAVE, answered, unanswered, peak[0], owed[0]), flush=True)
            check_eq(failed, [], "the watcher's failures")
            check_eq(answered + unanswered, WAVE, "the wave's clients answered or closed unanswered")
            check(answered >= limit, "the wave's first %d answered: %d" % (limit, answered))
            check(owed[0] <= limit + 2, "the host's sockets owed their answer in the wave at %d: %d" % (limit, owed[0]))
        node.stop()


def low_descriptors():
    resource.setrlimit(resource.RLIMIT_NOFILE, (DESCRIPTORS, DESCRIPTORS))


def reader_call(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((OTHER, 0))
    s.settimeout(scaled(30))
    s.connect((HOST, port))
    s.sendall(b"GET /get_info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    return read_all(s, scaled(30))


def flood_beside_a_held_answer(suite):
    node = suite.node("flood", extra_args=["--rpc-max-connections-per-private-ip", "1"])
    node.preexec = low_descriptors
    node.start()
    port = node.rpc_port
    genesis = node.client().rpc("get_block_header_by_height", {"height": 0})["block_header"]["hash"]
    holder = half_closing(port, call("get_block_header_by_hash", {"hashes": [genesis] * HEADERS}), rcvbuf=4096)
    wait_until("the holder's answer to back up", lambda: len(host_sockets(node, HOST)) == 1, 30, 0.01)

    calls, failures, times = [0], [], []
    stop = threading.Event()

    def reader():
        while not stop.is_set():
            t0 = time.monotonic()
            got, closed = reader_call(port)
            times.append(time.monotonic() - t0)
            calls[0] += 1
            if not (closed and got.startswith(b"HTTP/1.1 200") and b'"status": "OK"' in got):
                failures.append(got[:200])
            time.sleep(1.0 / READER_PER_SECOND)

    flood_open, refused, served = [], [0], [0]

    def settle(timeout):
        """Counts and closes the flood's connections the node has answered or closed."""
        ready, _, _ = select.select(flood_open, [], [], timeout)
        for r in ready:
            try:
                data = r.recv(1024)
            except (ConnectionError, BlockingIOError):
                data = b""
            served[0] += bool(data)
            refused[0] += not data
            flood_open.remove(r)
            r.close()

    reading = threading.Thread(target=reader)
    reading.start()
    try:
        end = time.monotonic() + FLOOD_SECONDS
        made = 0
        while time.monotonic() < end:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            try:
                s.connect((HOST, port))
            except BlockingIOError:
                pass
            flood_open.append(s)
            made += 1
            settle(0)
            time.sleep(1.0 / FLOOD_PER_SECOND)
        deadline = time.monotonic() + scaled(30)
        while flood_open and time.monotonic() < deadline:
            settle(0.1)
    finally:
        stop.set()
        reading.join()
        for s in flood_open:
            s.close()
    times.sort()
    print("flood: %d connects, %d closed unanswered, %d still open; reader on %s: %d calls, %d failed, "
          "p50 %.1f ms, max %.1f ms" % (made, refused[0], len(flood_open), OTHER, calls[0], len(failures),
                                        1000 * times[len(times) // 2], 1000 * times[-1]), flush=True)
    check_eq(served[0], 0, "flood connections answered")
    check_eq(len(flood_open), 0, "flood connections the node left open")
    check_eq(failures, [], "the other host's calls that failed during the flood")
    check(calls[0] >= FLOOD_SECONDS, "the other host's calls during the flood: %d" % calls[0])
    log = node.log_text()[node.log_offset:]
    check_eq(log.count(ACCEPT_FAILED), 0, "accepts that failed during the flood")
    got, closed = read_all(holder, scaled(60))
    check(closed and got.startswith(b"HTTP/1.1 200"), "the holder's answer: %r" % got[:100])
    node.stop()


if __name__ == "__main__":
    Suite().run(half_closing_waves, flood_beside_a_held_answer)
