#!/usr/bin/env python3
"""Checks that every function the lock analysis is told to skip or to trust
(NO_THREAD_SAFETY_ANALYSIS, ASSERT_CAPABILITY) is named, with its reason, in
scripts/thread_safety_escapes.txt. The list may only shrink: an unlisted
escape fails, and so does an entry whose escape is gone. A standard mutex in
the node's own code (src, contrib) escapes the analysis whole and fails too:
the annotated ones of tesso/thread_annotations.h stand in for each.

Usage: check_thread_safety_escapes.py [repository root] [list]
Prints one line per fault and exits 1 if there is any.
"""
import os
import re
import sys

from check_function_size import read_allowlist

SCANNED = ("src", "contrib", "external", "tests", "bench", "fuzz")
SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inl")
# The headers that define the macros are not escapes; the logging library
# names its own, with a prefix.
DEFINITIONS = ("contrib/tesso/include/tesso/thread_annotations.h", "external/logging/include/grendax/threading.h")
ESCAPE = re.compile(r"\b(?:EL_)?(NO_THREAD_SAFETY_ANALYSIS|ASSERT_CAPABILITY)\b")
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
# Tests and tools may keep standard locks: the analysis checks the product.
RAW_LOCK_SCANNED = ("src", "contrib")
# (A condition variable is no lock: std::condition_variable_any may wait on an
# annotated one, and std::condition_variable needs a standard mutex, caught here.)
RAW_LOCK = re.compile(r"\bstd::(?:recursive_|timed_|recursive_timed_|shared_|shared_timed_)?mutex\b")
LAMBDA = re.compile(r"\b(\w+)\s*=\s*[^=;{}]*\[[^\]]*\]\s*\([^)]*\)\s*$")
FUNCTION = re.compile(r"(~?\w+)\s*\(")
NOT_NAMES = {"if", "for", "while", "switch", "return", "sizeof", "decltype", "alignof", "noexcept", "static_assert"}


def escapes_in(text):
    """[(name, line)] of each escape in a source text, named by the function
    (or the variable holding the lambda) it is written on."""
    code = COMMENT.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)
    found = []
    for match in ESCAPE.finditer(code):
        start = max(code.rfind(c, 0, match.start()) for c in ";{}") + 1
        head = code[start:match.start()]
        # A lambda's escape sits after its parameter list, inside an expression.
        lam = LAMBDA.search(head)
        if lam:
            name = lam.group(1)
        else:
            names = [n for n in FUNCTION.findall(head) if n not in NOT_NAMES]
            name = names[0] if names else "?"
        found.append((name, code.count("\n", 0, match.start()) + 1))
    return found


def sources(root, tops, pattern):
    """(path, text) of each source file under `tops` whose text `pattern` finds."""
    for top in tops:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith("build"))
            for file in sorted(files):
                if not file.endswith(SUFFIXES):
                    continue
                full = os.path.join(folder, file)
                path = os.path.relpath(full, root)
                if path in DEFINITIONS:
                    continue
                with open(full, errors="replace") as f:
                    text = f.read()
                if pattern.search(text):
                    yield path, text


def scan(root):
    """{(path, name): first line} of every escape under the scanned folders."""
    escapes = {}
    for path, text in sources(root, SCANNED, ESCAPE):
        for name, line in escapes_in(text):
            escapes.setdefault((path, name), line)
    return escapes


def raw_locks(root):
    """[(path, line, type)] of every standard mutex type named in the product's code."""
    found = []
    for path, text in sources(root, RAW_LOCK_SCANNED, RAW_LOCK):
        code = COMMENT.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)
        for match in RAW_LOCK.finditer(code):
            found.append((path, code.count("\n", 0, match.start()) + 1, match.group(0)))
    return found


def check(root, list_path):
    # The same 'path function reason' lines as the function size allowlist.
    listed, faults = read_allowlist(list_path)
    found = scan(root)
    for (path, name), line in sorted(found.items()):
        if (path, name) not in listed:
            faults.append(f"{path}:{line}: {name} escapes the lock analysis but is not in {list_path}: "
                          "take the lock the analysis can see, or list it with its reason")
    for path, name in sorted(listed):
        if (path, name) not in found:
            faults.append(f"{list_path}: {path} {name} no longer escapes the analysis: remove it")
    for path, line, kind in raw_locks(root):
        faults.append(f"{path}:{line}: {kind} is a lock the analysis cannot see: use the annotated one of "
                      "tesso/thread_annotations.h and name each guarded field's lock")
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    list_path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "scripts", "thread_safety_escapes.txt")
    faults = check(root, list_path)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
