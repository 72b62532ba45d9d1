#!/usr/bin/env python3
"""scripts/start.sh on the tested build: it starts the node with the options
the start policy needs, and SIGTERM stops it. The build is the one under test,
as it is (ZELD_NO_BUILD): building it again here would rebuild the tree the
suite runs from and leave its build log to this one step."""

import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest.node import Client, Suite, check, check_eq, port_open, scaled, wait_until  # noqa: E402
from zeldtest import node as nodes  # noqa: E402


def start_script(suite):
    suite.need_node()
    # Free ports rather than the defaults: other nodes may run on this machine.
    rpc_port, p2p_port, zmq_port = nodes.free_port(), nodes.free_port(), nodes.free_port()
    home = os.path.join(suite.workdir, "home")
    data = os.path.join(home, "data")
    os.makedirs(home)
    nodes.give_tls_pair(data)
    env = dict(os.environ, HOME=home, ZELD_BUILD_DIR=suite.opts.build, ZELD_NO_BUILD="1")
    env.pop("XDG_DATA_HOME", None)
    log = open(os.path.join(suite.workdir, "start.out"), "wb")
    script = os.path.join(suite.opts.source, "scripts", "start.sh")
    proc = subprocess.Popen([script, "--data-dir", data, "--non-interactive", "--rpc-bind-port", str(rpc_port),
                             "--p2p-bind-port", str(p2p_port), "--zmq-rpc-bind-port", str(zmq_port)], env=env, stdin=subprocess.DEVNULL,
                            stdout=log, stderr=subprocess.STDOUT, close_fds=True)
    try:
        client = Client(rpc_port, timeout=5)

        def ready():
            if proc.poll() is not None:
                raise AssertionError("start.sh exited with %d" % proc.returncode)
            try:
                return client.json("/get_info").get("status") == "OK"
            except Exception:
                return False

        # A sanitized node starts slowly on a busy machine.
        wait_until("the node started by start.sh", ready, 300, 0.5)
        proc.send_signal(signal.SIGTERM)
        check_eq(proc.wait(scaled(30)), 0, "exit code after SIGTERM")
        with open(os.path.join(data, nodes.LOG_NAME), errors="replace") as f:
            check("Node stopped." in f.read(), "\"Node stopped.\" in the log")
        wait_until("the ports to close", lambda: not any(port_open(p) for p in (rpc_port, p2p_port, zmq_port)), 10)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait(scaled(10))
        log.close()
        with open(os.path.join(suite.workdir, "start.out"), errors="replace") as f:
            tail = f.read().splitlines()[-30:]
        print("\n".join(tail))


if __name__ == "__main__":
    Suite().run(start_script)
