#!/usr/bin/env python3
"""The node as a service: install from a path with a blank, start, stop, the
registration kept, uninstall, and the refusals (no rights, a password on the
command line, a service run started by hand)."""

import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest.node import Client, Skip, Suite, check, check_eq, port_open, scaled, wait_until  # noqa: E402

RECORD = "DRAV%20Daemon.service"


def read_record(registry):
    fields = {}
    try:
        with open(os.path.join(registry, RECORD), encoding="utf-8") as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition("=")
                fields[key] = value
    except FileNotFoundError:
        return None
    return fields


def messages(out):
    """What the program printed, without the log lines it also writes to the console."""
    return [line for line in out.splitlines() if not re.match(r"\d{4}-\d\d-\d\d ", line)]


def states(record):
    text = record.get("reported_states", "")
    return [int(s) for s in text.split(",") if s]


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except (OSError, IndexError):
        return False


class Service:
    def __init__(self, suite, name):
        exe = suite.need_node()
        if os.geteuid() != 0:
            raise Skip("managing services needs root")
        # The service's command line must keep a program path with a blank in one piece.
        bindir = os.path.join(suite.workdir, name, "bin dir")
        os.makedirs(bindir)
        self.program = os.path.join(bindir, "tarvikd")
        try:
            os.link(exe, self.program)
        except OSError:
            shutil.copy2(exe, self.program)
        self.registry = os.path.join(suite.workdir, name, "registry")
        os.makedirs(self.registry)
        self.node = suite.node(name)
        self.env = self.node.env()
        self.env["ZELD_SERVICE_REGISTRY"] = self.registry
        self.env.pop("ZELD_SERVICE_CONTROL", None)
        self.env.pop("ZELD_TEST_NOT_ADMIN", None)
        self.node_args = self.node.launch_args()[1:]

    # The start policy holds for the service operations too: each gets the node's options.
    def run(self, *args, env=None, timeout=90):
        started = time.monotonic()
        r = subprocess.run([self.program] + list(args), env=env or self.env, capture_output=True, text=True,
                           timeout=scaled(timeout), stdin=subprocess.DEVNULL)
        return r, time.monotonic() - started

    def record(self):
        return read_record(self.registry)

    def succeed(self, what, *args):
        r, took = self.run(*args)
        check_eq(r.returncode, 0, what + ": exit code (stdout %r, stderr %r)" % (r.stdout, r.stderr[-500:]))
        # Every success message is followed by the pause before the program ends.
        check(took >= 1.5, what + ": ended %.2f s after it started" % took)
        return r.stdout

    def fail(self, what, *args, env=None):
        r, _ = self.run(*args, env=env)
        check_eq(r.returncode, 1, what + ": exit code")
        return r.stdout

    def wait_stopped(self):
        def stopped():
            rec = self.record()
            return rec is not None and rec["status.current_state"] == "1" and not alive(int(rec["pid"]))
        wait_until("the service process to stop", stopped, 60)

    def cleanup(self):
        rec = self.record()
        if rec and rec.get("pid", "0") != "0" and alive(int(rec["pid"])):
            os.kill(int(rec["pid"]), signal.SIGKILL)


def install_start_stop(suite):
    svc = Service(suite, "service")
    try:
        out = svc.succeed("install", "--install-service", *svc.node_args)
        check("Service installed" in out, "install message, got %r" % out)
        rec = svc.record()
        check(rec is not None, "no service record")
        want = '"%s" --install-service %s --run-as-service' % (svc.program, " ".join(svc.node_args))
        check_eq(rec["command_line"], want, "service command line")
        check_eq((rec["service_type"], rec["start_type"], rec["error_control"], rec["account"]),
                 ("16", "3", "1", "LocalSystem"), "service configuration")

        for round_no in (1, 2):
            log_before = svc.node.log_text()
            out = svc.succeed("start", "--start-service", *svc.node_args)
            check_eq(messages(out), ["Starting service", "Service started"], "start messages")
            client = Client(svc.node.rpc_port, timeout=5)

            def answers():
                try:
                    return client.json("/get_info").get("status") == "OK"
                except Exception:
                    return False
            wait_until("the service's RPC", answers, 90, 0.25)
            rec = svc.record()
            check_eq((rec["status.current_state"], rec["status.controls_accepted"]), ("4", "5"), "running status")

            out = svc.fail("second start", "--start-service", *svc.node_args)
            check("Error: Service start request failed: " in out, "second start, got %r" % out)

            out = svc.succeed("stop", "--stop-service", *svc.node_args)
            check_eq(messages(out), ["Stopping service", "Service stopped"], "stop messages")
            svc.wait_stopped()
            # The control handler's stop pending and stopped, then the service entry's.
            check_eq(states(svc.record()), [2, 4, 3, 1, 3, 1], "reported states, round %d" % round_no)
            log = svc.node.log_text()[len(log_before):]
            check_eq(log.count("Node stopped."), 1, "\"Node stopped.\" lines of round %d" % round_no)
            check("Can't stop stopped daemon" not in log, "a second teardown was tried")
            check("Daemonised" in log, "the service run's start line")
            wait_until("the node's ports to close", lambda: not any(port_open(p) for p in svc.node.ports()), 10)
            # The registration outlives the stop.
            check(svc.record() is not None, "the stop removed the service")

        out = svc.succeed("uninstall", "--uninstall-service", *svc.node_args)
        check("Service uninstalled" in out, "uninstall message, got %r" % out)
        out = svc.fail("second uninstall", "--uninstall-service", *svc.node_args)
        check_eq(messages(out), ["Error: Couldn't find service: No such file or directory"], "unknown service")
    finally:
        svc.cleanup()


def refusals(suite):
    svc = Service(suite, "refused")
    not_admin = dict(svc.env, ZELD_TEST_NOT_ADMIN="1")
    for switch in ("--install-service", "--uninstall-service", "--start-service", "--stop-service"):
        out = svc.fail(switch + " without rights", switch, *svc.node_args, env=not_admin)
        check_eq(messages(out), ["Error: Admin relaunch failed: Operation not permitted"], switch)
    check(svc.record() is None, "installed without rights")

    out = svc.fail("password on the command line", "--install-service", *svc.node_args, "--rpc-login", "u:secret")
    check("RPC_LOGIN" in out, "password refusal, got %r" % out)
    check(svc.record() is None, "installed with a password")

    # Started by hand, the service run has no manager to talk to: it ends at once, without the node running.
    log_before = svc.node.log_text()
    r, took = svc.run("--run-as-service", *svc.node_args)
    check_eq(r.returncode, 1, "service run by hand: exit code")
    check(took < scaled(60), "service run by hand took %.1f s" % took)
    log = svc.node.log_text()[len(log_before):]
    check("Couldn't start the service control dispatcher" in log, "dispatcher failure in the log")
    check("Node stopped." not in log, "the node ran")


if __name__ == "__main__":
    Suite().run(install_start_stop, refusals)
