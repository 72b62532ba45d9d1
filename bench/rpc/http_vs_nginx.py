#!/usr/bin/env python3
"""The node's HTTP RPC beside nginx serving a static file of the same body size.

Starts one tarvikd on a fresh data directory and one nginx (two workers, a
static file per answer, access log off), both on 127.0.0.1, then runs
`wrk --latency -d DURATION -c C` against each in alternating order, round
after round, and prints requests/s and p99 latency of each with the ratios
node/nginx, as the minimum and median over the rounds (and, for p99, the maximum).
Each round also shows the processor time each server spent per request (user
plus system, all threads and worker processes): on a machine that other work
loads, it varies less than requests/s.

  bench/rpc/http_vs_nginx.py --tarvikd build/bin/tarvikd [--rounds 3] [--duration 10]
      [--connections 1,16,64] [--warmup 2] [--server-cpus 0-3] [--client-cpus 4-7]

Requires nginx and wrk on PATH (Debian: apt-get install nginx-light wrk).
Everything runs in a temporary directory removed at the end; the run takes
about rounds x connections x targets x 2 x duration seconds.
"""

import argparse
import http.client
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

# What is asked: a path, or a JSON-RPC method posted to /json_rpc.
TARGETS = [
    ("/get_info", None),
    ("/json_rpc", "get_block_count"),
    ("/get_height", None),
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port, path, method):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        if method:
            body = json.dumps({"jsonrpc": "2.0", "id": "0", "method": method})
            conn.request("POST", path, body, {"Content-Type": "application/json"})
        else:
            conn.request("GET", path)
        r = conn.getresponse()
        return r.status, r.read()
    finally:
        conn.close()


def pinned(cmd, cpus):
    return (["taskset", "-c", cpus] + cmd) if cpus else cmd


def start_node(exe, root, cpus):
    ports = set()
    while len(ports) < 4:
        ports.add(free_port())
    p2p, rpc, restricted, zmq = sorted(ports)
    data = os.path.join(root, "node")
    home = os.path.join(root, "home")
    os.makedirs(home, exist_ok=True)
    args = [exe, "--data-dir", data, "--p2p-bind-ip", "127.0.0.1", "--p2p-bind-port", str(p2p),
            "--rpc-bind-ip", "127.0.0.1", "--rpc-bind-port", str(rpc), "--rpc-restricted-bind-ip", "127.0.0.1",
            "--rpc-restricted-bind-port", str(restricted), "--zmq-rpc-bind-port", str(zmq), "--non-interactive",
            "--log-level", "0",
            # wrk opens every connection from 127.0.0.1: the per-address cap (25) would refuse most of c=64.
            "--rpc-max-connections-per-private-ip", "1000", "--rpc-max-connections", "1000"]
    env = dict(os.environ, HOME=home)
    out = open(os.path.join(root, "node.out"), "wb")
    proc = subprocess.Popen(pinned(args, cpus), env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=out)
    deadline = time.time() + 60
    while time.time() < deadline:
        if proc.poll() is not None:
            raise SystemExit("tarvikd exited with %d; see %s" % (proc.returncode, out.name))
        try:
            status, body = request(rpc, "/get_info", None)
            if status == 200 and json.loads(body).get("status") == "OK":
                return proc, rpc
        except (OSError, ValueError, http.client.HTTPException):
            pass
        time.sleep(0.25)
    proc.kill()
    raise SystemExit("tarvikd did not answer /get_info within 60 s")


def start_nginx(root, bodies, cpus):
    www = os.path.join(root, "www")
    os.makedirs(www)
    # nginx's workers drop to an unprivileged user when started as root: they must reach the files.
    os.chmod(root, 0o755)
    os.chmod(www, 0o755)
    for name, body in bodies.items():
        with open(os.path.join(www, name), "wb") as f:
            f.write(body)
        os.chmod(os.path.join(www, name), 0o644)
    port = free_port()
    conf = os.path.join(root, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""worker_processes 2;
daemon off;
pid %(root)s/nginx.pid;
error_log %(root)s/nginx.err warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path %(root)s/tmp;
  proxy_temp_path %(root)s/tmp;
  fastcgi_temp_path %(root)s/tmp;
  uwsgi_temp_path %(root)s/tmp;
  scgi_temp_path %(root)s/tmp;
  default_type application/json;
  server {
    listen 127.0.0.1:%(port)d;
    root %(www)s;
  }
}
""" % {"root": root, "port": port, "www": www})
    os.makedirs(os.path.join(root, "tmp"))
    proc = subprocess.Popen(pinned(["nginx", "-c", conf, "-p", root], cpus), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 10
    name = next(iter(bodies))
    while time.time() < deadline:
        try:
            if request(port, "/" + name, None)[0] == 200:
                return proc, port
        except OSError:
            pass
        time.sleep(0.1)
    proc.kill()
    raise SystemExit("nginx did not serve within 10 s; see %s/nginx.err" % root)


UNITS = {"us": 1e-3, "ms": 1.0, "s": 1e3}


def cpu_seconds(pid):
    """User plus system time of a process, its threads and its children that still run (nginx's workers)."""
    tick = os.sysconf("SC_CLK_TCK")
    total = 0
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            children = [int(c) for c in f.read().split()]
    except OSError:
        children = []
    for p in [pid] + children:
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return total / tick


def run_wrk(root, port, path, method, connections, duration, cpus, server_pid=None):
    threads = 1 if connections < 2 else 2
    cmd = ["wrk", "--latency", "-t", str(threads), "-c", str(connections), "-d", "%ds" % duration,
           "--timeout", "5s"]
    if method:
        script = os.path.join(root, "post_%s.lua" % method)
        with open(script, "w") as f:
            body = json.dumps({"jsonrpc": "2.0", "id": "0", "method": method})
            f.write('wrk.method = "POST"\nwrk.body = %s\nwrk.headers["Content-Type"] = "application/json"\n' %
                    json.dumps(body))
        cmd += ["-s", script]
    cmd.append("http://127.0.0.1:%d%s" % (port, path))
    cpu0 = cpu_seconds(server_pid) if server_pid else 0
    out = subprocess.run(pinned(cmd, cpus), capture_output=True, text=True, timeout=duration + 30).stdout
    cpu = cpu_seconds(server_pid) - cpu0 if server_pid else 0
    rps = re.search(r"Requests/sec:\s+([\d.]+)", out)
    count = re.search(r"(\d+) requests in", out)
    p99 = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", out, re.M)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)", out)
    if not rps or not p99:
        raise SystemExit("cannot read wrk's output:\n" + out)
    us_per_request = cpu * 1e6 / int(count.group(1)) if count and int(count.group(1)) else 0.0
    return (float(rps.group(1)), float(p99.group(1)) * UNITS[p99.group(2)], errors.group(0) if errors else "",
            us_per_request)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--tarvikd", required=True)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--duration", type=int, default=10)
    p.add_argument("--connections", default="1,16,64")
    p.add_argument("--warmup", type=int, default=2, help="seconds of unmeasured load on each server first, 0 for none")
    p.add_argument("--targets", default=",".join(path + (":" + m if m else "") for path, m in TARGETS),
                   help="path or /json_rpc:method, comma separated")
    p.add_argument("--server-cpus", default="", help="taskset list for both servers")
    p.add_argument("--client-cpus", default="", help="taskset list for wrk")
    a = p.parse_args()
    for tool in ("nginx", "wrk"):
        if not shutil.which(tool):
            raise SystemExit("%s is not on PATH" % tool)
    targets = [(t.split(":")[0], t.split(":")[1] if ":" in t else None) for t in a.targets.split(",")]
    conns = [int(c) for c in a.connections.split(",")]

    # A stop by signal still stops both servers and removes the directory.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    root = tempfile.mkdtemp(prefix="http_vs_nginx_")
    node = nginx = None
    try:
        node, node_port = start_node(os.path.abspath(a.tarvikd), root, a.server_cpus)
        bodies = {}
        for i, (path, method) in enumerate(targets):
            status, body = request(node_port, path, method)
            if status != 200:
                raise SystemExit("%s answered %d" % (path, status))
            bodies["t%d" % i] = body
        nginx, nginx_port = start_nginx(root, bodies, a.server_cpus)

        # A first load finds both servers cold (first touches of their heaps, first connections): it is run once
        # for each, unmeasured, so that round 1 measures what the others do.
        if a.warmup:
            for i, (path, method) in enumerate(targets):
                run_wrk(root, node_port, path, method, max(conns), a.warmup, a.client_cpus)
                run_wrk(root, nginx_port, "/t%d" % i, None, max(conns), a.warmup, a.client_cpus)

        # results[(target, c)] = list of (node_rps, nginx_rps, node_p99, nginx_p99)
        results = {}
        for r in range(a.rounds):
            for c in conns:
                for i, (path, method) in enumerate(targets):
                    runs = [("node", node_port, path, method, node.pid),
                            ("nginx", nginx_port, "/t%d" % i, None, nginx.pid)]
                    if r % 2:
                        runs.reverse()
                    got = {}
                    for who, port, pth, m, pid in runs:
                        got[who] = run_wrk(root, port, pth, m, c, a.duration, a.client_cpus, pid)
                        if got[who][2]:
                            print("  %s %s c=%d: %s" % (who, pth, c, got[who][2]), file=sys.stderr)
                    results.setdefault((i, c), []).append(
                        (got["node"][0], got["nginx"][0], got["node"][1], got["nginx"][1], got["node"][3],
                         got["nginx"][3]))
                    print("round %d c=%-3d %-28s node %9.0f req/s p99 %7.3f ms %6.1f us/req | "
                          "nginx %9.0f req/s p99 %7.3f ms %6.1f us/req" %
                          (r + 1, c, path + (" " + method if method else ""), got["node"][0], got["node"][1],
                           got["node"][3], got["nginx"][0], got["nginx"][1], got["nginx"][3]), flush=True)

        print("\nbody bytes: " + ", ".join("%s%s %d" % (p_, " " + m if m else "", len(bodies["t%d" % i]))
                                           for i, (p_, m) in enumerate(targets)))
        # The worst round of requests/s is the lowest ratio, of p99 the highest: both are shown.
        # Processor time per request as nginx's over the node's: like requests/s, higher is better for the node.
        print("%-28s %4s  %-23s %-32s %s" % ("target", "c", "req/s ratio min/median", "p99 ratio min/median/max",
                                             "cpu/req nginx/node min/median"))
        for i, (path, method) in enumerate(targets):
            for c in conns:
                rows = results[(i, c)]
                rps = [row[0] / row[1] for row in rows]
                p99 = [row[2] / row[3] for row in rows]
                cpu = [row[5] / row[4] for row in rows if row[4] > 0]
                print("%-28s %4d  %6.2fx / %6.2fx       %6.2fx / %6.2fx / %6.2fx       %s" %
                      (path + (" " + method if method else ""), c, min(rps), statistics.median(rps), min(p99),
                       statistics.median(p99), max(p99),
                       "%6.2fx / %6.2fx" % (min(cpu), statistics.median(cpu)) if cpu else "-"))
    finally:
        for proc in (nginx, node):
            if proc and proc.poll() is None:
                proc.send_signal(signal.SIGTERM if proc is node else signal.SIGQUIT)
                try:
                    proc.wait(30)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(5)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
