#!/usr/bin/env python3
"""Runs the function size checker on a small tree: an unlisted long function
fails, a listed one passes, and a listed one that is short or gone fails."""
import os
import subprocess
import sys
import tempfile

CHECKER = sys.argv[1]


def body(lines):
    return "".join(f"  x += {i};\n" for i in range(lines))


def run(functions, allowlist, folder="src"):
    root = tempfile.mkdtemp()
    os.makedirs(os.path.join(root, folder, "a"))
    with open(os.path.join(root, folder, "a", "f.cpp"), "w") as f:
        f.write("namespace n {\n")
        for name, lines in functions.items():
            f.write(f"int {name}(int x) {{\n{body(lines)}  return x;\n}}\n")
        f.write("}\n")
    listed = os.path.join(root, "allow.txt")
    with open(listed, "w") as f:
        f.write("# comment\n" + "".join(f"{folder}/a/f.cpp n::{name} a reason\n" for name in allowlist))
    done = subprocess.run([sys.executable, CHECKER, root, listed], capture_output=True, text=True)
    return done.returncode, done.stdout


def main():
    failures = []
    cases = [
        # (functions and their body lines, allowlist, exit code, words in the output[, folder]);
        # a function spans its body and three lines more
        ({"small": 10, "edge": 147}, [], 0, []),
        ({"big": 148}, [], 1, ["contrib/a/f.cpp: n::big has 151 lines"], "contrib"),
        ({"big": 148}, [], 1, ["external/a/f.cpp: n::big has 151 lines"], "external"),
        ({"big": 200}, ["big"], 0, [], "contrib"),
        ({"big": 148}, [], 1, ["n::big has 151 lines"]),
        ({"big": 200}, ["big"], 0, []),
        ({"small": 10}, ["small"], 1, ["n::small has 13 lines now: remove it"]),
        ({"small": 10}, ["gone"], 1, ["n::gone is gone"]),
    ]
    for functions, allowlist, code, words, *folder in cases:
        got, out = run(functions, allowlist, *folder)
        if got == 77:
            print("ctags not found")
            return 77
        if got != code or any(w not in out for w in words):
            failures.append(f"{functions} {allowlist}: exit {got}, output {out!r}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
