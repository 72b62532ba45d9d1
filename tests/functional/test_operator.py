#!/usr/bin/env python3
"""What an operator sees of a running node: the command client's exit codes,
answers and messages, the default-level log of a mined round and of a TLS
start, and the HTTP, ban and offline limits."""

import http.client
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import mining  # noqa: E402
from zeldtest.node import KEY_GENERATION_BEGUN, Suite, check, check_eq, free_port, scaled, wait_until  # noqa: E402
from zeldtest.startup import answers_401  # noqa: E402

LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+\t")


def client(suite, node, words, extra=(), port=None):
    args = [node.exe, "--data-dir", os.path.join(suite.workdir, "console"), "--p2p-bind-ip", "127.0.0.1",
            "--rpc-bind-port", str(port or node.rpc_port)] + list(extra) + list(words)
    return subprocess.run(args, env=node.env(), capture_output=True, text=True, timeout=scaled(60),
                          stdin=subprocess.DEVNULL)


def new_lines(node, offset):
    return node.log_text()[offset:].splitlines()


def command_client(suite):
    node = suite.node(extra_args=["--rpc-login", "alice:secret"])
    node._spawn()
    # a node with a login answers anonymous requests with 401 once it is up
    wait_until("the node's RPC", lambda: answers_401(node), 60, 0.25)
    login = ["--rpc-login", "alice:secret"]
    log_size = len(node.log_text())

    # words, options, exit code, text: a failure's reason on standard error and
    # nothing there of a success, whose answer alone is on standard output
    cases = [
        (["print_height"], ["--rpc-login", "alice:wrong"], 1, "the node answered HTTP 401 Unauthorized"),
        (["print_height"], [], 1, "the node answered HTTP 401 Unauthorized"),
        (["print_block", "99"], login, 1, "the node answered: Requested block height: 99 greater than current top"),
        (["print_block", "0"], login, 0, "timestamp"),
        (["ban", "127.0.0.1"], login, 1, "Loopback addresses are never banned: 127.0.0.1"),
        (["print_block"], login, 1, "Invalid syntax: At least one parameter expected."),
        (["hard_fork_info", "abc"], login, 1, "Invalid syntax: Failed to parse version number."),
        (["set_log", "9"], login, 1, "Invalid syntax: Wrong number range, use: set_log <log_level_number_0-4>."),
        (["print_block", "zz"], login, 1, "Invalid syntax: Failed to parse block height or hash."),
        (["print_tx", "0000"], login, 1, "Invalid syntax: Failed to parse tx id."),
        (["is_key_image_spent", "zz"], login, 1, "Invalid syntax: Failed to parse key image."),
        (["print_height"], login, 0, None),
    ]
    for words, extra, code, text in cases:
        r = client(suite, node, words, extra)
        what = "%s %s" % (" ".join(words), " ".join(extra))
        check_eq(r.returncode, code, "exit code of %s (stdout %r, stderr %r)" % (what, r.stdout[-300:], r.stderr[-300:]))
        check(not any(LOG_LINE.match(line) for line in r.stdout.splitlines()), "no log line on stdout: %r" % r.stdout)
        if code == 0:
            check_eq(r.stderr, "", "standard error of %s" % what)
            if text is not None:
                check(text in r.stdout, "%s prints %r: %r" % (what, text, r.stdout[-400:]))
        else:
            check(text in r.stderr, "%s gives %r on standard error: %r" % (what, text, r.stderr[-400:]))
            check(text not in r.stdout, "%s keeps its reason off standard output: %r" % (what, r.stdout[-400:]))
        for line in r.stderr.splitlines():
            check("\tINFO\t" not in line and "\tDEBUG\t" not in line, "only warnings and errors on stderr: %r" % line)
    r = client(suite, node, ["print_height"], login)
    check_eq(r.stdout, "1\n", "print_height prints the height alone")
    failed = [line for line in client(suite, node, ["print_block", "99"], login).stderr.splitlines()
              if line.startswith("Error: ")]
    check(len(failed) == 1 and "Unsuccessful" in failed[0] and "the node answered" in failed[0],
          "the command's own failure line, ending in the node's answer: %r" % failed)

    # a refused login names its address and user at WARNING, never the password
    refused = [line for line in new_lines(node, log_size) if "Refused RPC login" in line]
    check(refused and all("\tWARNING\t" in line for line in refused), "refused logins at WARNING: %r" % refused)
    check('Refused RPC login from 127.0.0.1 as user "alice"' in refused[0], "the address and the user: %r" % refused)
    check(not any("wrong" in line for line in new_lines(node, log_size)), "no password in the log")
    # and is logged once a minute for its address: three guesses from another one
    offset = len(node.log_text())
    guess = 'Digest username="mallory", realm="czzdne-kdq", nonce="AAAA", uri="/get_height", response="%s"' % ("0" * 32)
    for _ in range(3):
        conn = http.client.HTTPConnection("127.0.0.1", node.rpc_port, timeout=scaled(30),
                                          source_address=("127.0.0.2", 0))
        try:
            conn.request("POST", "/get_height", b"{}", {"Authorization": guess})
            check_eq(conn.getresponse().status, 401, "a guessed login")
        finally:
            conn.close()
    refused = [line for line in new_lines(node, offset) if "Refused RPC login" in line]
    check_eq(len(refused), 1, "lines for three refused logins within a minute: %r" % refused)
    check('Refused RPC login from 127.0.0.2 as user "mallory"' in refused[0], "the second address: %r" % refused[0])

    # the client writes nothing into the node's log file
    check(not any("ZELD Native" in line for line in new_lines(node, log_size)),
          "a client's banner in the node's log: %r" % new_lines(node, log_size)[-5:])

    # no node at all
    r = client(suite, node, ["print_height"], login, port=free_port())
    check_eq(r.returncode, 1, "exit code without a node")
    check("Couldn't connect to daemon" in r.stderr, "the connect failure: %r" % r.stderr)
    node.stop()


def default_level_log(suite):
    node = suite.node("level0", extra_args=["--add-peer", "127.0.0.1:1", "--seed-node", "127.0.0.1:2"],
                      own_tls_pair=True).start()
    c = node.client()
    offset = node.log_offset
    lines = new_lines(node, offset)

    offline = [line for line in lines if "runs offline and will not connect" in line]
    check_eq(len(offline), 1, "one offline warning: %r" % offline)
    check("--add-peer, --seed-node" in offline[0], "the warning names the options: %r" % offline[0])

    # the TLS identity: generated once, its fingerprint at every start
    crt = os.path.join(node.data_dir, "rpc_ssl.crt")
    openssl = subprocess.run(["openssl", "x509", "-in", crt, "-noout", "-fingerprint", "-sha256"],
                             capture_output=True, text=True, timeout=scaled(30), check=True).stdout.strip()
    fingerprint = openssl.split("=", 1)[1]
    prints = [line for line in lines if "TLS certificate SHA-256 fingerprint: " in line]
    check(len(prints) >= 1, "a fingerprint line at the TLS start")
    for line in prints:
        check(line.endswith("fingerprint: " + fingerprint), "%r against openssl's %r" % (line, fingerprint))
    check_eq(sum(KEY_GENERATION_BEGUN in line for line in lines), 1,
             "one generation on the first start")

    # a mined round is one INFO line
    address = mining.wallet_address(suite.need_wallet())
    before = len(node.log_text())
    r = mining.mine_round(c, address, 3)
    rounds = [line for line in node.log_text()[before:].splitlines() if "HTP round accepted" in line]
    check_eq(len(rounds), 1, "one line per round: %r" % rounds)
    check("\tINFO\t" in rounds[0], "at INFO: %r" % rounds[0])
    short = [i[:8] for i in r["ids"]]
    line = "heights 1-2, lanes sha256d,scrypt, members %s %s, 0 transactions, the chain's first round" % tuple(short)
    check(line in rounds[0], "heights, lanes, members and transactions: %r" % rounds[0])

    # a second start reuses the pair and logs the same fingerprint
    node.stop()
    node.start()
    lines = new_lines(node, node.log_offset)
    check(not any("Generating the RPC TLS key" in line for line in lines), "no second generation")
    check(any(line.endswith("fingerprint: " + fingerprint) for line in lines), "the same fingerprint again")
    suite.level0 = node


def http_and_ban_limits(suite):
    node = suite.level0
    c = node.client()
    status, body = c.raw("POST", "/json_rpc", b"x" * (2 * 1024 * 1024), {"Content-Type": "application/json"})
    check_eq(status, 413, "a 2 MiB POST")
    check_eq(body, b"request larger than 1048576 bytes\n", "the 413 text")
    status, body = c.raw("POST", "/get_height", b"{broken", {"Content-Type": "application/json"})
    check_eq(status, 400, "a body that is not JSON")
    check(body.endswith(b"\n") and b"/get_height" in body and body.count(b"\n") == 1, "a one-line reason: %r" % body)
    check_eq(c.json("/get_info")["status"], "OK", "the node after the refusals")

    for host in ("127.0.0.1", "127.0.0.2", "127.0.0.0/8"):
        answer = c.rpc_envelope("set_bans", {"bans": [{"host": host, "ban": True, "seconds": 60}]})
        check("error" in answer, "set_bans of %s answers an error: %r" % (host, answer))
        check_eq(answer["error"]["message"], "Loopback addresses are never banned: " + host, "the error's text")
    check_eq(c.rpc("banned", {"address": "127.0.0.1"})["banned"], False, "127.0.0.1 stays unbanned")
    node.stop()


if __name__ == "__main__":
    Suite().run(command_client, default_level_log, http_and_ban_limits)
