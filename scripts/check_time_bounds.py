#!/usr/bin/env python3
"""Every upper bound a C++ test puts on a time it measured goes through
zeld_test::scaled(), so that ZELD_TEST_TIMEOUT_FACTOR (sanitizer builds, busy
machines) loosens it and a sound test never fails for being slow.

An EXPECT_/ASSERT_ LT or LE whose text names a duration (a chrono literal, a
seconds(...) or milliseconds(...) value, or a now() reading) is a time bound.
Its bound, the second argument, must call scaled(), or be a name the same
file sets from scaled(); a bound that is a clock reading orders two events
and needs nothing. Otherwise the statement carries `// unscaled: <why>` on its
own line or the line before (CPU time against a yardstick, say). Lower bounds
need nothing: a slow machine only makes a measured time longer.

The functional scenarios' limits likewise go through scaled() (zeldtest.node):
a `timeout=` given to a process, socket or HTTP call of the standard library
(subprocess.*, communicate, create_connection, HTTPConnection), and a number
given to wait(), join() or settimeout(), unless the line or the one before
says `# unscaled: <why>`. The scenario helpers (Client, Node.start,
wait_until, ...) scale their own.

Usage: check_time_bounds.py <source root>   (exits 1 naming each bound)
"""
import os
import re
import sys

STATEMENT = re.compile(r"\b(?:EXPECT|ASSERT)_(?:LT|LE)\s*\(")
DURATION = re.compile(r"\b\d+(?:ns|us|ms|s|min|h)\b|\b(?:milli|micro|nano)?seconds\s*[({]|\b(?:minutes|hours)\s*[({]|"
                      r"\bnow\s*\(\s*\)")
EXEMPT = re.compile(r"//\s*unscaled:\s*\S")


def arguments(text, start):
    """The top-level arguments of the call whose '(' ends at `start`, and where it closes."""
    args, depth, current, i = [], 1, [], start
    while i < len(text) and depth:
        ch = text[i]
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
            if depth == 0:
                break
        if ch == "," and depth == 1:
            args.append("".join(current))
            current = []
        else:
            current.append(ch)
        i += 1
    args.append("".join(current))
    return args, i


def scaled_names(text):
    """Names set from scaled(): `limit = scaled(...)`, `limit{scaled(...)}`."""
    return set(re.findall(r"\b([A-Za-z_]\w*)\s*(?:=|\{|\()\s*(?:\w+::)*scaled\s*\(", text))


def findings(path, rel):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    lines = text.split("\n")
    names = None
    for m in STATEMENT.finditer(text):
        args, end = arguments(text, m.end())
        if len(args) < 2 or not DURATION.search(text[m.start():end]):
            continue
        bound = args[1].strip()
        # scaled, or a clock reading (an order of events, not a length of time)
        if re.search(r"\bscaled\s*\(", bound) or re.fullmatch(r"[\w:]*now\s*\(\s*\)", bound):
            continue
        if names is None:
            names = scaled_names(text)
        if re.fullmatch(r"[A-Za-z_]\w*", bound) and bound in names:
            continue
        line = text.count("\n", 0, m.start())
        if EXEMPT.search(lines[line]) or (line > 0 and EXEMPT.search(lines[line - 1])):
            continue
        yield "%s:%d: the time bound %s is not scaled: use zeld_test::scaled() (helpers/wait.h)" % (rel, line + 1,
                                                                                                     bound)


RAW_CALL = re.compile(r"\b(?:subprocess\.(?:run|Popen|check_output|check_call|call)|create_connection|"
                      r"HTTPS?Connection)\s*\(|\.communicate\s*\(")
KEYWORD = re.compile(r"\btimeout\s*=\s*([^,)]+)")
NUMBER_WAIT = re.compile(r"\.(?:wait|join|settimeout)\s*\(\s*([0-9][0-9.]*)\s*\)")


PY_EXEMPT = re.compile(r"#\s*unscaled:\s*\S")


def python_findings(path, rel):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    lines = text.split("\n")

    def finding(at, value):
        line = text.count("\n", 0, at)
        if PY_EXEMPT.search(lines[line]) or (line > 0 and PY_EXEMPT.search(lines[line - 1])):
            return None
        return "%s:%d: the time-out %s is not scaled: use scaled() (zeldtest.node)" % (rel, line + 1, value)

    found = []
    for m in RAW_CALL.finditer(text):
        args, end = arguments(text, m.end())
        for k in KEYWORD.finditer(text, m.end(), end):
            value = k.group(1).strip()
            if not value.startswith("scaled(") and value != "None":
                found.append(finding(k.start(), value))
    for m in NUMBER_WAIT.finditer(text):
        found.append(finding(m.start(), m.group(1)))
    return [f for f in found if f]


def main():
    root = os.path.abspath(sys.argv[1])
    found = []
    for folder, dirs, files in os.walk(os.path.join(root, "tests")):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            if name.endswith((".cpp", ".h")):
                found.extend(findings(path, os.path.relpath(path, root)))
            elif name.endswith(".py") and os.sep + "functional" + os.sep in path:
                found.extend(python_findings(path, os.path.relpath(path, root)))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
