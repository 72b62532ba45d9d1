#!/usr/bin/env python3
"""Cheap calls beside a long wallet batch, for two builds of the node in one run.

Mines a chain of 1,000 blocks once (with the first build, on a moved clock, as
the functional tests do), sends spends of its first coinbases to the pool and
keeps the store. Then, in segments that alternate the builds (A B A B ...),
each build starts on a fresh copy of that store; one client loops
/get_blocks.bin of the whole chain (with the pool too, `requested_info` 1, or
blocks alone, 0) on a keep-alive connection, while fresh connections ask
/get_height and /get_info every 10 ms, and the same two bodies from nginx (two
workers, static files of the same size, access log off) right after them, as
the floor this machine gives a cheap call at that moment. Prints per build the
median and p99 of each probe over all its segments, the long call's median, the
machine's processor and its load.

  bench/rpc/long_read_probes.py --before A/tarvikd --after B/tarvikd --wallet build/tests/functional/test_wallet
      [--pairs 4] [--probes 1000] [--requested-info 1,0] [--spends 40] [--server-cpus 0-3] [--client-cpus 4-7]

Requires nginx on PATH (Debian: apt-get install nginx-light). Everything runs in
a temporary directory removed at the end.
"""

import argparse
import http.client
import os
import shutil
import signal
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "functional"))

from http_vs_nginx import start_nginx  # noqa: E402
from zeldtest import codec, lanes, mining, spending  # noqa: E402
from zeldtest.clock import Clock  # noqa: E402
from zeldtest.loops import CallLoop, fresh_get, paced_until  # noqa: E402
from zeldtest.node import Node, check_eq  # noqa: E402

ROUNDS = 333  # three blocks each: with the genesis block, 1,000 blocks
ROUND_SPACING = 200  # seconds the node's clock moves on before each job
PACE = 0.010


def build_chain(exe, wallet, root, clock, spends):
    node = Node(exe, root, "template")
    node.extra_env.update(clock.env())
    node.start()
    c = node.client()
    address = mining.wallet_address(wallet)
    for _ in range(ROUNDS):
        clock.advance(ROUND_SPACING)
        job = mining.job(c, address, 7)
        answer = c.rpc("submit_zeld_mining_round", mining.submission(job, 7, lanes.solve_job(job)))
        check_eq(answer.get("status"), "OK", "round status")
    for height in range(1, spends + 1):
        tx = spending.signed_spend(wallet, spending.spend_request(c, address, height))
        answer = c.json("/send_raw_transaction", {"tx_as_hex": tx["tx_blob"], "do_not_relay": False})
        check_eq(answer["status"], "OK", "the spend of block %d's coinbase" % height)
    height = c.json("/get_height")["height"]
    node.stop()
    return node.data_dir, height


def fresh(port, path):
    """One GET on a fresh connection: seconds, and the body."""
    _, took, status, body = fresh_get(port, path)
    if status != 200:
        raise SystemExit("%s on port %d answered %d" % (path, port, status))
    return took, body


class LongReader(CallLoop):
    """Loops /get_blocks.bin on one keep-alive connection; keeps each call's span."""

    def __init__(self, port, request, blocks):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        self.request, self.blocks = request, blocks
        self.spans = []
        self.call()  # checked once before the probes
        super().__init__("the long read", self.call)

    def call(self):
        t0 = time.monotonic()
        self.conn.request("POST", "/get_blocks.bin", self.request, {"Content-Type": "application/octet-stream"})
        resp = self.conn.getresponse()
        body = resp.read()
        self.spans.append(time.monotonic() - t0)
        answer = codec.ps_loads(body)
        if resp.status != 200 or answer.get("status") != b"OK" or len(answer["blocks"]) != self.blocks:
            raise RuntimeError("/get_blocks.bin answered %d %r" % (resp.status, answer.get("status")))

    def stop(self):
        try:
            super().stop()
        finally:
            self.conn.close()


def segment(exe, root, name, template, clock, nginx_port, infos, probes, height, genesis, cpus):
    node = Node(exe, root, name)
    node.extra_env.update(clock.env())
    shutil.copytree(template, node.data_dir)
    if cpus:
        original = node.args
        node.args = lambda: ["taskset", "-c", cpus] + original()
    node.start(120)
    out = {}
    try:
        pool = len(node.client().json("/get_transaction_pool_hashes").get("tx_hashes", []))
        for info in infos:
            request = codec.ps_dumps({"requested_info": info, "block_ids": bytes.fromhex(genesis), "start_height": 0,
                                      "prune": False})
            reader = LongReader(node.rpc_port, request, height)
            got = {"/get_height": [], "/get_info": [], "nginx /get_height": [], "nginx /get_info": []}

            def step():
                got["/get_height"].append(fresh(node.rpc_port, "/get_height")[0])
                got["/get_info"].append(fresh(node.rpc_port, "/get_info")[0])
                got["nginx /get_height"].append(fresh(nginx_port, "/h")[0])
                got["nginx /get_info"].append(fresh(nginx_port, "/i")[0])

            paced_until(step, PACE, probes, lambda start: True, limit=3600)
            reader.stop()
            got["long"] = reader.spans[1:]
            got["load"] = [os.getloadavg()[0]]
            got["pool"] = [pool]
            out[info] = got
    finally:
        node.stop()
        shutil.rmtree(node.root, ignore_errors=True)
    return out


def p99(values):
    s = sorted(values)
    return s[max(0, int(len(s) * 0.99) - 1)]


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--before", required=True, help="build A's tarvikd")
    p.add_argument("--after", required=True, help="build B's tarvikd")
    p.add_argument("--wallet", required=True, help="the functional tests' test_wallet")
    p.add_argument("--pairs", type=int, default=4, help="segments of each build, alternated")
    p.add_argument("--probes", type=int, default=1000, help="probe steps per segment and long read")
    p.add_argument("--requested-info", default="1,0")
    p.add_argument("--spends", type=int, default=40, help="pool transactions")
    p.add_argument("--server-cpus", default="", help="taskset list for the nodes and nginx")
    a = p.parse_args()
    if not shutil.which("nginx"):
        raise SystemExit("nginx is not on PATH")
    infos = [int(i) for i in a.requested_info.split(",")]
    builds = [("before", os.path.abspath(a.before)), ("after", os.path.abspath(a.after))]

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    root = tempfile.mkdtemp(prefix="long_read_probes_")
    os.chmod(root, 0o755)  # nginx's workers, unprivileged, reach their files through it
    nginx = None
    try:
        clock = Clock(os.path.join(root, "clock"))
        t0 = time.monotonic()
        template, height = build_chain(builds[0][1], os.path.abspath(a.wallet), root, clock, a.spends)
        print("chain of %d blocks and %d spends in %.0f s" % (height, a.spends, time.monotonic() - t0), flush=True)
        genesis = codec.genesis_id(*codec.main_genesis(os.path.join(SOURCE, "src", "cryptonote_basic",
                                                                    "cryptonote_config.h")))

        # nginx serves the node's two bodies, as they are on this chain.
        probe_node = Node(builds[0][1], root, "bodies")
        probe_node.extra_env.update(clock.env())
        shutil.copytree(template, probe_node.data_dir)
        probe_node.start(120)
        bodies = {"h": fresh(probe_node.rpc_port, "/get_height")[1], "i": fresh(probe_node.rpc_port, "/get_info")[1]}
        probe_node.stop()
        nginx, nginx_port = start_nginx(os.path.join(root, "nginx"), bodies, a.server_cpus)

        results = {(who, info): {} for who, _ in builds for info in infos}
        for r in range(a.pairs):
            for who, exe in builds:
                got = segment(exe, root, "%s%d" % (who, r), template, clock, nginx_port, infos, a.probes, height,
                              genesis, a.server_cpus)
                for info, series in got.items():
                    print("segment %d %-6s info %d: pool %d, long %.1f ms, /get_height median %.2f p99 %.2f ms, "
                          "/get_info median %.2f p99 %.2f ms, nginx %.2f / %.2f ms, load %.1f" %
                          (r + 1, who, info, series["pool"][0], statistics.median(series["long"]) * 1000,
                           statistics.median(series["/get_height"]) * 1000, p99(series["/get_height"]) * 1000,
                           statistics.median(series["/get_info"]) * 1000, p99(series["/get_info"]) * 1000,
                           statistics.median(series["nginx /get_height"]) * 1000,
                           statistics.median(series["nginx /get_info"]) * 1000, series["load"][0]), flush=True)
                    for key, values in series.items():
                        results[(who, info)].setdefault(key, []).extend(values)

        with open("/proc/cpuinfo") as f:
            model = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")), "?")
        print("\nprocessor: %s, %d cores; load during the segments %.1f to %.1f" %
              (model, os.cpu_count(), min(min(v["load"]) for v in results.values()),
               max(max(v["load"]) for v in results.values())))
        print("%-6s %4s %-20s %10s %10s" % ("build", "info", "probe", "median ms", "p99 ms"))
        for info in infos:
            for key in ("/get_height", "/get_info", "nginx /get_height", "nginx /get_info", "long"):
                for who, _ in builds:
                    v = results[(who, info)][key]
                    print("%-6s %4d %-20s %10.2f %10.2f" % (who, info, key if key != "long" else "/get_blocks.bin",
                                                            statistics.median(v) * 1000, p99(v) * 1000))
            for key in ("/get_height", "/get_info"):
                b, f = results[("before", info)][key], results[("after", info)][key]
                # nginx beside each build, as the floor its segments had
                nb, nf = results[("before", info)]["nginx " + key], results[("after", info)]["nginx " + key]
                print("after/before %-14s info %d: median %.2fx, p99 %.2fx; over nginx's median %.2fx" %
                      (key, info, statistics.median(f) / statistics.median(b), p99(f) / p99(b),
                       (statistics.median(f) / statistics.median(nf)) / (statistics.median(b) / statistics.median(nb))))
    finally:
        if nginx and nginx.poll() is None:
            nginx.send_signal(signal.SIGQUIT)
            try:
                nginx.wait(30)
            except Exception:
                nginx.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
