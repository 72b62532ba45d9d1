#!/usr/bin/env python3
"""2,000 malformed requests of many kinds: bad JSON, wrong types, huge and
deeply nested bodies, random portable storage on the .bin paths, CR and LF
inside header values. Each gets an HTTP answer (a handler that refuses its
values answers 500) or a closed connection; after
them "/get_info" answers within 100 ms. The node's resident memory, once its
start has settled and a first round of the same requests has set up what any
request needs, grows by less than 10% over the second round."""

import os
import random
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import codec  # noqa: E402
from zeldtest.preload import build_library, preload_env  # noqa: E402
from zeldtest.node import SETTLE_ARGS, Suite, check, resident_kib, scaled  # noqa: E402

COUNT = 2000
JSON_PATHS = ["/json_rpc", "/get_info", "/get_transactions", "/get_height", "/is_key_image_spent",
              "/send_raw_transaction", "/get_outs", "/get_limit"]
BIN_PATHS = ["/get_blocks.bin", "/get_blocks_by_height.bin", "/get_hashes.bin", "/get_o_indexes.bin",
             "/get_outs.bin", "/get_transaction_pool_hashes.bin"]
METHODS = ["get_block_headers_range", "get_block_header_by_height", "get_block", "get_info", "set_bans",
           "get_output_histogram", "get_zeld_round", "submit_zeld_mining_round", "get_block_template"]


# ZELD_MALFORMED_KEEP set, the node keeps a copy of every byte it receives on a
# socket: a node that keeps each request shows what the resident check fails.
KEEPING = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>

/* Each copy links to the one before, so no compiler drops them unused. */
static void* kept;

static void keep(int fd, const void* data, ssize_t n) {
  struct stat st;
  if (n <= 0 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return;
  void** copy = malloc(sizeof(void*) + (size_t)n);
  if (copy == NULL) return;
  memcpy(copy + 1, data, (size_t)n);
  copy[0] = __atomic_exchange_n(&kept, copy, __ATOMIC_RELAXED);
}

ssize_t recv(int fd, void* buf, size_t len, int flags) {
  static ssize_t (*real)(int, void*, size_t, int);
  if (!real) real = (ssize_t(*)(int, void*, size_t, int))dlsym(RTLD_NEXT, "recv");
  ssize_t n = real(fd, buf, len, flags);
  keep(fd, buf, n);
  return n;
}

ssize_t recvmsg(int fd, struct msghdr* msg, int flags) {
  static ssize_t (*real)(int, struct msghdr*, int);
  if (!real) real = (ssize_t(*)(int, struct msghdr*, int))dlsym(RTLD_NEXT, "recvmsg");
  ssize_t n = real(fd, msg, flags), left = n;
  for (size_t i = 0; left > 0 && i < msg->msg_iovlen; ++i) {
    ssize_t part = left < (ssize_t)msg->msg_iov[i].iov_len ? left : (ssize_t)msg->msg_iov[i].iov_len;
    keep(fd, msg->msg_iov[i].iov_base, part);
    left -= part;
  }
  return n;
}
"""


def keeping_env(suite):
    return preload_env(build_library(os.path.join(suite.workdir, "keeping"), "keeping", KEEPING, "keeping"))


def request(path, body, headers=(), content_type="application/json"):
    head = "POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: %s\r\nContent-Length: %d\r\n" % (
        path, content_type, len(body))
    return head.encode() + b"".join(h + b"\r\n" for h in headers) + b"\r\n" + body


def wrong_value(rng):
    return rng.choice(["x", -1, 1.5, True, None, [], {}, [1, "a"], {"a": {"b": []}}, 2 ** 64, -2 ** 63 - 1, "0" * 70])


def make(rng, i):
    """One malformed request, of the kind `i` picks."""
    kind = i % 8
    if kind == 0:  # text that is no JSON
        junk = rng.choice([b"{", b"}", b"{\"jsonrpc\":", b"[1,2", b"\"\\u12", b"nul", b"{\"a\" 1}", b"\xff\xfe"])
        return request(rng.choice(JSON_PATHS), junk + bytes(rng.randrange(256) for _ in range(rng.randrange(40))))
    if kind == 1:  # the envelope and the params of the wrong types
        env = {"jsonrpc": wrong_value(rng) if rng.random() < 0.3 else "2.0", "id": wrong_value(rng),
               "method": rng.choice(METHODS) if rng.random() < 0.8 else wrong_value(rng)}
        if rng.random() < 0.9:
            env["params"] = {k: wrong_value(rng) for k in rng.sample(
                ["start_height", "end_height", "height", "hash", "fill_pow_hash", "bans", "amounts", "lane_mask",
                 "templates", "proofs", "wallet_address", "reserve_size"], 3)} if rng.random() < 0.8 else wrong_value(rng)
        return request("/json_rpc", codec_json(env))
    if kind == 2:  # the path messages with fields of the wrong types
        body = {k: wrong_value(rng) for k in rng.sample(["txs_hashes", "decode_as_json", "key_images", "tx_as_hex",
                                                          "outputs", "limit_up", "prune"], 3)}
        return request(rng.choice(JSON_PATHS[1:]), codec_json(body))
    if kind == 3:  # deeply nested
        depth = rng.choice([200, 1000, 10000, 100000])
        opener, closer = rng.choice([(b"[", b"]"), (b"{\"a\":", b"}")])
        return request(rng.choice(JSON_PATHS), opener * depth + b"1" + closer * depth)
    if kind == 4:  # huge, declared or sent
        if i % 40 == 4:
            size = rng.choice([1 << 20, 4 << 20])
            return request(rng.choice(JSON_PATHS), b"[" + b"1," * (size // 2) + b"1]")
        head = "POST /json_rpc HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % rng.choice([10 ** 9, 2 ** 63, 2 ** 64 + 5])
        return head.encode() + b"{\"jsonrpc\":\"2.0\"", False
    if kind == 5:  # random portable storage, and bytes that only start like it
        if rng.random() < 0.5:
            section = {"start_height": rng.choice([0, 2 ** 63, "x", [1, 2]]), "prune": rng.choice([True, 3, "y"]),
                       "block_ids": rng.choice([b"\x00" * 31, b"\x01" * 64, [b"a"], 7])}
            body = codec.ps_dumps(section)
            if rng.random() < 0.5:
                cut = rng.randrange(len(body))
                body = body[:cut] + bytes(rng.randrange(256) for _ in range(rng.randrange(1, 16))) + body[cut + 1:]
        else:
            body = codec.PS_SIGNATURE + bytes([codec.PS_VERSION]) + bytes(rng.randrange(256) for _ in range(200))
        return request(rng.choice(BIN_PATHS), body, content_type="application/octet-stream")
    if kind == 6:  # CR and LF inside header values
        value = rng.choice([b"a\rb", b"a\nb", b"a\r\nX-Injected: 1", b"\r", b"x\r\r\n", b"a\x00b"])
        return request("/get_info", b"{}", headers=[b"X-Test: " + value])
    # a broken request line or header block; the node may wait for more of it
    return rng.choice([b"GET\r\n\r\n", b"POST /json_rpc HTTP/9.9\r\n\r\n", b"\r\n" * 20,
                       b"POST /json_rpc HTTP/1.1\r\nContent-Length: -1\r\n\r\n", b"X" * 10000 + b"\r\n\r\n",
                       b"POST /json_rpc HTTP/1.1\r\nNoColon\r\n\r\n", b"PUT / HTTP/1.1\r\n" + b"H: v\r\n" * 5000]), False


def codec_json(value):
    import json
    return json.dumps(value).encode()


def complete(got):
    """Whether `got` holds a whole HTTP response (its header and Content-Length bytes)."""
    head = got.find(b"\r\n\r\n")
    if head < 0:
        return False
    for line in got[:head].split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            return len(got) >= head + 4 + int(value.strip())
    return True


def send_one(port, data, whole=True):
    """Sends `data` and reads until a whole answer came or the node closed; the
    status, or None when closed unanswered. A request cut short (`whole`
    false) ends its sending side, so that the node sees the end."""
    with socket.create_connection(("127.0.0.1", port), timeout=scaled(10)) as s:
        try:
            s.sendall(data)
            if not whole:
                s.shutdown(socket.SHUT_WR)
        except OSError:
            pass  # the node may close before it read everything
        got = b""
        try:
            while not complete(got):
                part = s.recv(65536)
                if not part:
                    break
                got += part
        except socket.timeout:
            raise AssertionError("no answer and no close within 10 s for %r" % data[:120])
        except OSError:
            pass
    if not got:
        return None
    check(got.startswith(b"HTTP/1.1 "), "answer is no HTTP response: %r" % got[:80])
    return int(got[9:12])


def get_info_ms(client):
    best = None
    for _ in range(3):
        t0 = time.monotonic()
        client.json("/get_info")
        ms = (time.monotonic() - t0) * 1000
        best = ms if best is None else min(best, ms)
    return best


def send_round(port, requests):
    """Sends `requests` on four connections at a time; the count of answers by status."""
    statuses = {}
    errors = []
    lock = threading.Lock()

    def worker(part):
        for data, whole in part:
            try:
                status = send_one(port, data, whole)
            except Exception as e:  # noqa: BLE001 - reported below
                with lock:
                    errors.append(str(e))
                continue
            with lock:
                statuses[status] = statuses.get(status, 0) + 1

    threads = [threading.Thread(target=worker, args=(requests[k::4],)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(scaled(120))
    check(not any(t.is_alive() for t in threads), "requests still running after 120 s")
    check(not errors, "%d requests failed, the first: %s" % (len(errors), errors[:1]))
    return statuses


def malformed(suite):
    seed = int(os.environ.get("ZELD_MALFORMED_SEED", time.time_ns() % 1000000))
    print("seed %d (ZELD_MALFORMED_SEED repeats it)" % seed, flush=True)
    node = suite.node(extra_args=SETTLE_ARGS)
    if os.environ.get("ZELD_MALFORMED_KEEP"):
        node.extra_env = keeping_env(suite)
    node.start().wait_settled()
    c = node.client()
    rng = random.Random(seed)
    requests = [r if isinstance(r, tuple) else (r, True) for r in (make(rng, i) for i in range(COUNT))]
    # A first round of the same requests, sent the same way, sets up what
    # the node keeps for any request (a worker's arena, a buffer's reserve);
    # the second one is measured.
    first = send_round(node.rpc_port, requests)
    before = resident_kib(node.proc.pid)
    statuses = send_round(node.rpc_port, requests)
    after = resident_kib(node.proc.pid)
    print("answers by status: %s" % {str(k): v for k, v in statuses.items()}, flush=True)
    print("answers of the first round: %s" % {str(k): v for k, v in first.items()}, flush=True)
    check(node.proc.poll() is None, "the node died")

    ms = get_info_ms(c)
    print("get_info after them: %.1f ms" % ms, flush=True)
    check(ms < scaled(100), "get_info took %.1f ms after the malformed requests" % ms)
    print("resident memory %d KiB before the second round, %d KiB after" % (before, after), flush=True)
    # AddressSanitizer keeps freed memory in quarantine, so only a plain build's
    # resident size says whether memory is kept.
    if "ASAN_OPTIONS" not in os.environ:
        check(after < before * 1.10, "resident memory grew from %d to %d KiB" % (before, after))
    node.stop()


if __name__ == "__main__":
    Suite().run(malformed)
