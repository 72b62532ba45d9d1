#!/usr/bin/env python3
"""Checks that no function in src/, contrib/ or external/ runs over 150 lines, except those named in
scripts/function_size_allowlist.txt, which may only shrink: a listed function
that has come under the limit (or is gone) must leave the list. Function extents come from universal-ctags.

Usage: check_function_size.py [repository root] [allowlist]
Prints one line per fault and exits 1 if there is any; exits 77 (skipped)
without ctags.
"""
import os
import re
import shutil
import subprocess
import sys

LIMIT = 150
SCANNED = ["src", "contrib", "external"]
# ctags names anonymous namespaces and lambdas by a hash that changes with the file.
ANONYMOUS = re.compile(r"__anon[0-9a-f]+")


def functions(root):
    """{(path, qualified name): lines} of every function definition."""
    out = subprocess.run(
        ["ctags", "-R", "--languages=C,C++", "--langmap=C++:+.inl", "--kinds-C++=f", "--kinds-C=f",
         "--fields=+neZ", "--extras=+q", "-o", "-"] + [d for d in SCANNED if os.path.isdir(os.path.join(root, d))],
        cwd=root, check=True, capture_output=True, text=True).stdout
    sizes = {}
    for line in out.splitlines():
        parts = line.split("\t")
        if len(parts) < 4:
            continue
        fields = dict(p.split(":", 1) for p in parts[3:] if ":" in p)
        if "line" not in fields or "end" not in fields:
            continue
        name, path = parts[0], parts[1]
        scope = fields.get("scope", "")
        # The qualified tag (with its scope) and the plain one name the same function.
        qualified = name if "::" in name or not scope else scope.split(":", 1)[-1] + "::" + name
        qualified = ANONYMOUS.sub("(anonymous)", qualified)
        lines = int(fields["end"]) - int(fields["line"]) + 1
        key = (path, qualified)
        sizes[key] = max(sizes.get(key, 0), lines)
    return sizes


def read_allowlist(path):
    """{(path, name): reason}; faults for malformed lines."""
    allowed, faults = {}, []
    for number, line in enumerate(open(path), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        words = line.split(None, 2)
        if len(words) < 3:
            faults.append(f"{path}:{number}: want 'path function reason'")
            continue
        allowed[(words[0], words[1])] = words[2]
    return allowed, faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    allowlist = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "scripts", "function_size_allowlist.txt")
    if shutil.which("ctags") is None:
        print("ctags not found: function sizes not checked")
        return 77
    sizes = functions(root)
    allowed, faults = read_allowlist(allowlist)
    for (path, name), lines in sorted(sizes.items()):
        if lines <= LIMIT:
            continue
        if (path, name) not in allowed:
            faults.append(f"{path}: {name} has {lines} lines (limit {LIMIT}): split it into named steps")
    for path, name in sorted(allowed):
        lines = sizes.get((path, name))
        if lines is None:
            faults.append(f"{allowlist}: {path} {name} is gone: remove it from the list")
        elif lines <= LIMIT:
            faults.append(f"{allowlist}: {path} {name} has {lines} lines now: remove it from the list")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
