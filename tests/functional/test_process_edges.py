#!/usr/bin/env python3
"""The edges of the node's process: a standard output whose reader went away,
a refused upload limit that keeps the download limit set with it, and a TLS
certificate near or past its end."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import mining  # noqa: E402
from zeldtest.node import Suite, check, check_eq, scaled  # noqa: E402


def closed_stdout(suite):
    # as `tarvikd | tee node.log` after tee was ended
    node = suite.node("pipe")
    node.through_reader = True
    node.start()
    node.end_stdout_reader()
    c = node.client()
    before = len(node.log_text())
    # the round's INFO line is the first console line after the reader is gone
    mining.mine_round(c, mining.wallet_address(suite.need_wallet()), 3)
    check(node.proc.poll() is None, "the node is still running (exit %r)" % node.proc.poll())
    check_eq(c.json("/get_info")["status"], "OK", "get_info after console lines to a closed pipe")
    check("HTP round accepted" in node.log_text()[before:], "the log file still gets the lines")
    suite.pipe_node = node


def refused_upload_limit(suite):
    node = suite.pipe_node
    c = node.client()
    up = c.json("/get_limit")["limit_up"]
    answer = c.json("/set_limit", {"limit_down": 50, "limit_up": -2})
    check_eq(answer["status"], "Invalid parameter", "a refused upload value")
    now = c.json("/get_limit")
    check_eq((now["limit_down"], now["limit_up"]), (50, up), "the download limit set before the refusal stays")
    check_eq(c.json("/set_limit", {"limit_down": -1, "limit_up": -1})["status"], "OK", "the defaults again")
    # the stop's own console lines meet the closed pipe too
    node.stop()


CA_CONFIG = """[ca]
default_ca = own
[own]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
[any]
commonName = optional
[req]
distinguished_name = dn
prompt = no
[dn]
CN = zeld-test
"""


def plant_certificate(data_dir, dates):
    """A self-signed pair as rpc_ssl.key and rpc_ssl.crt, valid for `dates`
    (openssl ca options)."""
    work = tempfile.mkdtemp(prefix="zeld-ca-")
    try:
        with open(os.path.join(work, "ca.cnf"), "w") as f:
            f.write(CA_CONFIG)
        open(os.path.join(work, "index.txt"), "w").close()
        with open(os.path.join(work, "serial"), "w") as f:
            f.write("01\n")
        run = lambda *a: subprocess.run(list(a), cwd=work, capture_output=True, text=True, timeout=scaled(60),
                                        check=True)
        run("openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "k.pem", "-out", "r.csr",
            "-config", "ca.cnf")
        run("openssl", "ca", "-batch", "-config", "ca.cnf", "-selfsign", "-keyfile", "k.pem", "-in", "r.csr",
            "-out", "c.pem", *dates)
        os.makedirs(data_dir, exist_ok=True)
        shutil.copy(os.path.join(work, "k.pem"), os.path.join(data_dir, "rpc_ssl.key"))
        shutil.copy(os.path.join(work, "c.pem"), os.path.join(data_dir, "rpc_ssl.crt"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def certificate_field(data_dir, option):
    out = subprocess.run(["openssl", "x509", "-in", os.path.join(data_dir, "rpc_ssl.crt"), "-noout", option],
                         capture_output=True, text=True, timeout=scaled(30), check=True).stdout.strip()
    return out.split("=", 1)[1]


def expiry_warnings(node):
    return [line for line in node.log_text()[node.log_offset:].splitlines()
            if re.search(r"TLS certificate .* (expires|expired) on ", line)]


def certificate_expiry(suite):
    node = suite.node("tls", own_tls_pair=True)
    crt = os.path.join(node.data_dir, "rpc_ssl.crt")
    cases = [
        (["-days", "10"], r"expires on \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC, in (9\.\d|10\.0) days: "),
        (["-startdate", "20250101000000Z", "-enddate", "20250201000000Z"], r"expired on 2025-02-01 00:00:00 UTC: "),
    ]
    for dates, when in cases:
        for name in ("rpc_ssl.key", "rpc_ssl.crt"):
            if os.path.exists(os.path.join(node.data_dir, name)):
                os.remove(os.path.join(node.data_dir, name))
        plant_certificate(node.data_dir, dates)
        node.start()
        warnings = expiry_warnings(node)
        # one for each RPC server, both serving the pair
        check_eq(len(warnings), 2, "warnings for a certificate valid %s: %r" % (" ".join(dates), warnings))
        for line in warnings:
            check("\tWARNING\t" in line, "at WARNING: %r" % line)
            check(re.search(re.escape(crt) + " " + when, line), "the certificate and its end: %r" % line)
            check(("remove rpc_ssl.key and rpc_ssl.crt from %s and start it again" % node.data_dir) in line
                  and "new fingerprint" in line, "how to renew it: %r" % line)
        node.stop()

    # renewed as the warning says: a new pair, a new fingerprint, no warning
    planted = certificate_field(node.data_dir, "-fingerprint")
    serials = []
    for _ in range(2):
        os.remove(os.path.join(node.data_dir, "rpc_ssl.key"))
        os.remove(crt)
        node.start()
        check_eq(expiry_warnings(node), [], "warnings for a new certificate")
        check(certificate_field(node.data_dir, "-fingerprint") != planted, "the new pair's fingerprint")
        serials.append(int(certificate_field(node.data_dir, "-serial"), 16))
        node.stop()
    check(serials[0] != serials[1], "two generated certificates have different serials: %r" % serials)
    check(all(0 < s < 2 ** 64 for s in serials), "64-bit serials: %r" % serials)


if __name__ == "__main__":
    Suite().run(closed_stdout, refused_upload_limit, certificate_expiry)
