#!/usr/bin/env python3
"""Stop signals while a first start makes its RPC TLS key, with every core
busy: each ends the start at once, as any stop of a start ends it, and leaves
the pair's files both there or neither; the next start serves. A start wait
does not count the key's making against its limit."""

import os
import random
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest.node import KEY_GENERATION_BEGUN, Suite, check, check_eq, scaled, wait_until  # noqa: E402
from zeldtest.preload import build_library, preload_env  # noqa: E402


GENERATION_STOPPED = "A stop ended the generation of the RPC TLS key: nothing was written"

# Holds each key generation until the file the environment names exists.
HOLD_SOURCE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

typedef struct evp_pkey_ctx_st EVP_PKEY_CTX;
typedef struct evp_pkey_st EVP_PKEY;

int EVP_PKEY_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY** key) {
  static int (*real)(EVP_PKEY_CTX*, EVP_PKEY**) = NULL;
  if (real == NULL) real = (int (*)(EVP_PKEY_CTX*, EVP_PKEY**))dlsym(RTLD_NEXT, "EVP_PKEY_keygen");
  const char* release = getenv("ZELD_KEYGEN_RELEASE");
  while (release != NULL && access(release, F_OK) != 0) usleep(10000);
  return real(ctx, key);
}
"""


def busy_loops():
    """One busy loop per core this process may run on, each a process of its own."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in os.sched_getaffinity(0)]


def pair_files(data_dir):
    return sorted(name for name in os.listdir(data_dir) if name.startswith("rpc_ssl"))


def generation_begun(node):
    """Waits for the log of the node's run to show its key being made."""
    wait_until("the key's generation",
               lambda: node.proc.poll() is not None or KEY_GENERATION_BEGUN in node.log_text()[node.log_offset:],
               120, 0.005)
    check(node.proc.poll() is None, "the start ended with %s before its key's generation" % node.proc.returncode)


def stop_at_a_moment_of_generation(node, sig, delay):
    """Starts `node` on a new data directory and sends `sig` `delay` seconds
    after the key's generation began; the seconds from the signal to the exit."""
    node._spawn()
    generation_begun(node)
    time.sleep(delay)  # the moment of the signal, drawn by the caller
    t0 = time.monotonic()
    node.proc.send_signal(sig)
    try:
        node.proc.wait(scaled(1.0))
    except subprocess.TimeoutExpired:
        try:
            node.proc.wait(scaled(60))
            raise AssertionError("%s: the start ended %.1f s after the signal" % (sig.name, time.monotonic() - t0))
        finally:
            node.kill()
    took = time.monotonic() - t0
    code = node.proc.returncode
    node.proc = None
    check_eq(code, 0, "%s during the key's generation: exit code" % sig.name)
    check("Node stopped." in node.log_text()[node.log_offset:], "%s: no \"Node stopped.\" in the log" % sig.name)
    return took


def stops_during_key_generation(suite):
    """SIGTERM and SIGINT at random moments of a first start's RPC TLS key
    generation, with a busy loop on every core: each start ends within 1 s of
    the signal, exit 0 and "Node stopped.", with the pair's files both there
    or neither (a stop that ended the generation wrote nothing); the next
    start on that data directory makes or loads its pair and serves."""
    seed = random.randrange(1 << 32)
    print("moments drawn with seed %d" % seed)
    moments = random.Random(seed)
    nodes = []
    loops = busy_loops()
    try:
        for i, sig in enumerate([signal.SIGTERM, signal.SIGINT] * 4):
            node = suite.node("keygen-%d" % i, own_tls_pair=True)
            nodes.append(node)
            took = stop_at_a_moment_of_generation(node, sig, moments.uniform(0, 1.0))
            ended_it = GENERATION_STOPPED in node.log_text()[node.log_offset:]
            files = pair_files(node.data_dir)
            print("%s ended the start in %.3f s, %s; files %s"
                  % (sig.name, took, "in the generation" if ended_it else "after it", files))
            check(files in ([], ["rpc_ssl.crt", "rpc_ssl.key"]), "%s: the pair's files %r" % (sig.name, files))
            check(not ended_it or files == [], "%s ended the generation, yet left %r" % (sig.name, files))
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()
    # All at once: each makes its own key, seconds of work on a core.
    for node in nodes:
        node._spawn()
    for node in nodes:
        node.wait_ready(120)
        check_eq(pair_files(node.data_dir), ["rpc_ssl.crt", "rpc_ssl.key"], "the pair after the next start")
        check_eq(node.client().json("/get_info").get("status"), "OK", "get_info after the next start")
    for node in nodes:
        node.stop(signal.SIGTERM)


def start_wait_stands_while_the_key_is_made(suite):
    """A first start whose key generation is held half as long again as the
    start wait's limit (a preloaded library lets it go when the scenario says) is
    waited for: the wait's clock stands while the log shows the key being
    made, and only the rest of the start counts."""
    node = suite.node("held", own_tls_pair=True)
    release = os.path.join(node.root, "release")
    library = build_library(os.path.join(suite.workdir, "hold"), "keygen_hold", HOLD_SOURCE, "key generation hold")
    node.extra_env = dict(preload_env(library), ZELD_KEYGEN_RELEASE=release)
    limit = 5
    node._spawn()
    generation_begun(node)
    t0 = time.monotonic()
    letting_go = threading.Timer(scaled(1.5 * limit), lambda: open(release, "w").close())
    letting_go.start()
    try:
        node.wait_ready(limit)
    finally:
        letting_go.cancel()
    check(time.monotonic() - t0 >= scaled(1.5 * limit), "the generation was held until the scenario let it go")
    node.stop()


if __name__ == "__main__":
    Suite().run(start_wait_stands_while_the_key_is_made, stops_during_key_generation)
