#!/usr/bin/env python3
"""A node limited to 64 file descriptors, sent 200 connections at once: the log
at the default level says that accepts fail, with the reason and the
connection count, and says so once more when they succeed again; once the
connections close the node answers as before."""

import os
import resource
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest.node import check, scaled, wait_until, Suite  # noqa: E402

LIMIT = 64
CONNECTIONS = 200


def low_limit():
    resource.setrlimit(resource.RLIMIT_NOFILE, (LIMIT, LIMIT))


def log_has(node, text):
    return text in node.log_text()[node.log_offset:]


def spare_ubsan_vptr_check():
    """UBSan's vptr check makes a pipe to learn whether it may read the
    object, and with no descriptor left for it reports a valid object as
    one with an invalid vptr. Such a node goes on after those reports; every
    other report still fails the scenario (checked_sanitizer_reports)."""
    options = os.environ.get("UBSAN_OPTIONS")
    if options:
        # Without the stacks: a symbolizer that cannot start then is given up
        # for good, and the leak check at the stop could not name its frames.
        kept = [o for o in options.split(":") if not o.startswith(("halt_on_error=", "print_stacktrace="))]
        os.environ["UBSAN_OPTIONS"] = ":".join(kept + ["halt_on_error=0", "print_stacktrace=0"])


def checked_sanitizer_reports(node):
    with open(node.stderr_path, errors="replace") as f:
        text = f.read()
    errors = [l for l in text.splitlines() if "runtime error:" in l]
    false_vptr = [l for l in errors if "does not point to an object of type" in l]
    check(len(errors) == len(false_vptr) and text.count("<memory cannot be printed>") >= len(false_vptr),
          "UBSan reports other than the vptr check without descriptors: %r" % errors[:3])


def descriptors(suite):
    node = suite.node()
    spare_ubsan_vptr_check()
    node.preexec = low_limit
    node.start()
    check(not log_has(node, "Accept failed"), "no accept failure before the flood")
    socks = []
    try:
        for i in range(CONNECTIONS):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.settimeout(scaled(10))
            s.bind(("127.0.%d.%d" % (1 + i // 250, 1 + i % 250), 0))  # each its own host: no per-host limit ends it
            s.connect(("127.0.0.1", node.rpc_port))  # the kernel's backlog takes it before any accept
            socks.append(s)
        wait_until("the accept failure in the log", lambda: log_has(node, "Accept failed: Too many open files"), 60)
        line = next(l for l in node.log_text()[node.log_offset:].splitlines() if "Accept failed:" in l)
        check("WARNING" in line and "net.accept" in line and "(connections: " in line,
              "the warning's level, category and count: %r" % line)
        # A new client gets no answer meanwhile. Window: the absence of an
        # answer, for a few seconds in which the accept is retried many times.
        with socket.create_connection(("127.0.0.1", node.rpc_port), timeout=scaled(10)) as probe:
            probe.sendall(b"GET /get_info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            probe.settimeout(3)  # unscaled: a window for an absence, which no slow machine fails
            try:
                answered = probe.recv(1) != b""
            except socket.timeout:
                answered = False
            check(not answered, "a new client is answered while descriptors are out")
        text = node.log_text()[node.log_offset:]
        # told once per run of failures, not at each retry (a descriptor freed
        # for a moment may end a run and start another)
        check(text.count("Accept failed: Too many open files") == text.count("Accept succeeds again") + 1,
              "one warning per run of failures")
    finally:
        for s in socks:
            s.close()
    wait_until("the recovery line in the log", lambda: log_has(node, "Accept succeeds again (failures: "), 60)
    wait_until("the node to answer again", lambda: node.client().json("/get_info").get("status") == "OK", 60)
    checked_sanitizer_reports(node)


if __name__ == "__main__":
    Suite().run(descriptors)
