#!/usr/bin/env python3
"""The operator console: single commands in command-client mode against a
running node, and the interactive console over the node's standard input."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import console  # noqa: E402
from zeldtest.console import console_text  # noqa: E402
from zeldtest.node import Suite, check, check_eq, scaled, wait_until  # noqa: E402


def client_command(suite, node, *words):
    return console.client_command(node, os.path.join(suite.workdir, "console"), words)


def command_client(suite):
    node = suite.node().start()
    r = client_command(suite, node, "print_height")
    check_eq(r.returncode, 0, "print_height exit code (stderr %r)" % r.stderr[-300:])
    lines = [line.strip() for line in r.stdout.splitlines() if line.strip()]
    check("1" in lines, "print_height prints the height 1 alone on a line: %r" % r.stdout[-300:])

    r = client_command(suite, node, "help", "print_height")
    check_eq(r.returncode, 0, "help exit code")
    check_eq(console_text(r.stdout), "Command usage: \n  print_height\n\nCommand description: \n"
             "  Print the local blockchain height.\n\n", "help print_height")

    # A refusal of the command's words is a failed call, its reason on standard error.
    r = client_command(suite, node, "pop_blocks", "0")
    check_eq(r.returncode, 1, "pop_blocks 0 exit code")
    check_eq(console_text(r.stdout), "", "pop_blocks 0 on standard output")
    check_eq(r.stderr, "Invalid syntax: Number of blocks must be greater than 0. For more details, use the help "
             "command.\n", "pop_blocks 0 on standard error")

    # An unknown word fails as a refused call does: one line on standard error, nothing on standard output.
    r = client_command(suite, node, "nosuch")
    check_eq(r.returncode, 1, "unknown command exit code")
    check_eq(r.stderr, "Unknown command: nosuch\n", "the unknown word on standard error")
    check_eq(console_text(r.stdout), "", "standard output after an unknown word")

    # The node's own version text, build tag included, is shown as it is.
    r = client_command(suite, node, "version")
    check_eq(r.stdout, "1.2.5.1-unknown\n", "version")
    check_eq(r.returncode, 0, "version exit code (stderr %r)" % r.stderr[-300:])
    check_eq(node.client().json("/get_info")["status"], "OK", "the node after the console commands")


def interactive_console(suite):
    node = suite.node("interactive")
    node.args_without_switch = [a for a in node.launch_args() if a != "--non-interactive"]
    node.log_offset = 0
    with open(node.stdout_path, "ab") as out, open(node.stderr_path, "ab") as err:
        node.proc = subprocess.Popen(node.args_without_switch, env=node.env(), stdin=subprocess.PIPE, stdout=out,
                                     stderr=err, close_fds=True)
    node.wait_ready(60)
    node.proc.stdin.write(b"  help print_height  \n\nnosuch\nprint_height\n")
    node.proc.stdin.flush()

    def printed():
        with open(node.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    wait_until("the console's answers", lambda: "unknown command: nosuch" in printed(), 30, 0.2)
    node.proc.stdin.write(b"exit\n")
    node.proc.stdin.flush()
    code = node.proc.wait(scaled(30))
    node.proc.stdin.close()
    node.proc = None
    check_eq(code, 0, "exit code after the console's exit")
    out = printed()
    check("Command usage: \n  print_height\n\nCommand description: \n  Print the local blockchain height.\n" in out,
          "help over standard input: %r" % out[-600:])
    check("unknown command: nosuch\nUse \"help\" to list all commands and their usage\n" in out,
          "the unknown-command lines: %r" % out[-600:])
    check("Stop signal sent" in out, "exit runs stop_daemon: %r" % out[-600:])
    check("Node stopped." in node.log_text(), "the node stopped cleanly")


def interactive_end_of_input(suite):
    # An interactive node whose standard input is at its end stops at once.
    node = suite.node("eof")
    args = [a for a in node.launch_args() if a != "--non-interactive"]
    start = time.monotonic()
    r = subprocess.run(args, env=node.env(), capture_output=True, text=True, timeout=scaled(90),
                       stdin=subprocess.DEVNULL)
    check_eq(r.returncode, 0, "exit code of an interactive node without input (stderr %r)" % r.stderr[-300:])
    log = node.log_text()
    check("EOF on stdin, exiting" in log, "the end of input is logged")
    check("Node stopped." in log, "the node stopped cleanly")
    check(time.monotonic() - start < scaled(90), "stopped in time")


if __name__ == "__main__":
    Suite().run(command_client, interactive_console, interactive_end_of_input)
