#!/usr/bin/env python3
"""A store write guard's commit is ended by its own stop(), where a failed
commit throws to the caller; its destructor only gives up what was left or
logs a commit that fails there, which no caller hears of. This check finds
each write guard (db_wtxn_guard, or db_txn_guard made with readonly false)
in src/, contrib/ and external/ whose scope holds no stop() of it.

Usage: check_write_guards.py <source root>   (exits 1 naming each fault)
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_raw_opens import FOLDERS, SUFFIXES, code_of  # noqa: E402

GUARD = re.compile(r"\bdb_wtxn_guard\s+(\w+)\s*[({]|\bdb_txn_guard\s+(\w+)\s*[({][^;]*?\bfalse\s*[)}]")


def scope_after(code, start):
    """The code from `start` to the end of the block that holds it."""
    depth = 0
    for i in range(start, len(code)):
        if code[i] == "{":
            depth += 1
        elif code[i] == "}":
            depth -= 1
            if depth < 0:
                return code[start:i]
    return code[start:]


def faults_in(path, text):
    code = code_of(text)
    faults = []
    for m in GUARD.finditer(code):
        name = m.group(1) or m.group(2)
        if not re.search(r"\b%s\s*\.\s*stop\s*\(\s*\)" % re.escape(name), scope_after(code, m.end())):
            line = code.count("\n", 0, m.start()) + 1
            faults.append("%s:%d: the write guard %s is never stopped in its scope: end it with %s.stop() where "
                          "its commit's failure reaches the caller" % (path, line, name, name))
    return faults


def main():
    root = sys.argv[1]
    faults = []
    for folder in FOLDERS:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if name.endswith(SUFFIXES):
                    path = os.path.join(base, name)
                    with open(path, encoding="utf-8", errors="replace") as f:
                        faults += faults_in(os.path.relpath(path, root), f.read())
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
