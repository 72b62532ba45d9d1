#!/usr/bin/env python3
"""The README's first screen against a fresh node: it holds the two commands,
the line that says the node is ready, a request with its answer and the stop;
once the node logs that line the request answers as shown, the stop ends as
said, and every file the run leaves in the data directory is in the README's
table. The sample configuration file of docs/running.md starts a node."""

import json
import os
import re
import shlex
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest.node import Skip, Suite, check, check_eq, scaled, wait_until  # noqa: E402

FIRST_SCREEN = 50  # lines
DEFAULT_RPC = "127.0.0.1:32881"
FENCE = re.compile(r"^```(\w*)\n(.*?)^```$", re.M | re.S)


def read(source, *path):
    with open(os.path.join(source, *path), encoding="utf-8") as f:
        return f.read()


def first_screen(source):
    """The README up to its second section, which must fit the first screen."""
    text = read(source, "README.md")
    head = text.split("\n## ", 2)
    screen = head[0] + "\n## " + head[1]
    check(screen.count("\n") <= FIRST_SCREEN, "the first section ends by line %d: %d lines"
          % (FIRST_SCREEN, screen.count("\n")))
    return screen


def promises(screen):
    """(the commands, the ready line, the request, its answer) the first screen shows."""
    blocks = [(m.group(1), m.group(2)) for m in FENCE.finditer(screen)]
    commands = [line.split("#")[0].strip() for kind, body in blocks if kind == "sh" for line in body.splitlines()]
    plain = [body.strip() for kind, body in blocks if kind == ""]
    answers = [body for kind, body in blocks if kind == "json"]
    check_eq(len(plain), 1, "one plain block, the ready line")
    check_eq(len(answers), 1, "one answer")
    request = [c for c in commands if c.startswith("curl ")]
    check_eq(len(request), 1, "one request")
    return commands, plain[0], request[0], json.loads(answers[0])


def documented_files(source):
    text = read(source, "README.md").split("\n## The data directory\n", 1)[1].split("\n## ", 1)[0]
    files = set()
    for line in text.splitlines():
        if line.startswith("| `"):
            files.update(re.findall(r"`([^`]+)`", line.split(" | ")[0]))
    return files


def files_in(folder):
    """Relative paths, a folder named after a port as `<port>`."""
    return {re.sub(r"^\d+/", "<port>/", os.path.relpath(os.path.join(d, f), folder))
            for d, _, names in os.walk(folder) for f in names}


def first_five_minutes(suite):
    screen = first_screen(suite.opts.source)
    commands, ready_line, request, answer = promises(screen)
    for command in ("./scripts/start.sh", "./scripts/test.sh"):
        check(command in commands, "%s on the first screen: %r" % (command, commands))
    check("Node stopped." in screen and "Ctrl-C" in screen and "exits 0" in screen,
          "the stop on the first screen")
    check(DEFAULT_RPC in request, "the request names the default RPC port: %s" % request)
    try:
        subprocess.run(["curl", "--version"], capture_output=True, check=True)
    except (OSError, subprocess.CalledProcessError):
        raise Skip("no curl")

    node = suite.node()
    node._spawn()
    wait_until("the ready line in the log", lambda: ready_line in node.log_text(), scaled(60), 0.1)
    # Ready means served at once, and the answer is the one shown for a fresh node.
    args = shlex.split(request.replace(DEFAULT_RPC, "127.0.0.1:%d" % node.rpc_port))
    r = subprocess.run(args, capture_output=True, text=True, timeout=scaled(30))
    check_eq(r.returncode, 0, "curl's exit code")
    check_eq(json.loads(r.stdout), answer, "the answer to %s" % request)
    check("lmdb/in_use" in files_in(node.data_dir), "the store's in-use marker while the node runs")

    proc = node.proc
    proc.send_signal(signal.SIGTERM)
    check_eq(proc.wait(scaled(30)), 0, "the exit code after the stop")
    node.proc = None
    check_eq(node.log_text().rstrip("\n").splitlines()[-1].split("\t")[-1], "Node stopped.", "the last log line")
    left = files_in(node.data_dir)
    check_eq(sorted(left - documented_files(suite.opts.source)), [], "files of the data directory the README omits")


def sample_configuration(suite):
    text = read(suite.opts.source, "docs", "running.md").split("\n## The configuration file\n", 1)[1]
    sample = FENCE.search(text)
    check(sample and sample.group(1) == "ini", "a sample in the configuration file's section")
    node = suite.node("sample")
    conf = os.path.join(node.root, "sample.conf")
    with open(conf, "w") as f:
        f.write(sample.group(2))
    # The command line's data directory and ports win over the sample's.
    node.extra_args = ["--config-file", conf]
    node.start()
    check_eq(node.client().json("/get_info")["status"], "OK", "a node on the sample")
    node.stop()


if __name__ == "__main__":
    Suite().run(first_five_minutes, sample_configuration)
