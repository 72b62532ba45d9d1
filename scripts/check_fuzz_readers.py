#!/usr/bin/env python3
"""Every unit a fuzz target says its input reaches (REACHES in
fuzz/CMakeLists.txt) is compiled with fuzzing coverage in the fuzz tree, as its
compile commands say: a reader left without it would be run by its fuzzer and
guide nothing, and no fuzz run shows that.

The tree's configure writes <build>/fuzz/reached_units.txt (a target and a
unit's path per line); compile_commands.json gives each file's flags. A unit
compiles on its own or inside a batch file (Batches/batch_N.cpp, which
includes it); either way the last of its -fsanitize= and -fno-sanitize=
flags that names the fuzzer's coverage decides.

Usage: check_fuzz_readers.py <fuzz build tree>   (exits 1 naming each unit)
"""
import json
import os
import re
import shlex
import sys

COVERAGE = {"fuzzer-no-link", "fuzzer"}
INCLUDE = re.compile(r'^#include "([^"]+)"', re.MULTILINE)


def covered(arguments):
    """Whether these compiler arguments leave the fuzzer's coverage on."""
    on = False
    for arg in arguments:
        if arg.startswith("-fsanitize="):
            on = on or bool(COVERAGE & set(arg.split("=", 1)[1].split(",")))
        elif arg.startswith("-fno-sanitize="):
            names = set(arg.split("=", 1)[1].split(","))
            on = on and not (COVERAGE & names or "all" in names)
    return on


def units_of(path):
    """The units a compiled file builds: itself, or those a batch includes."""
    if os.path.basename(os.path.dirname(path)) != "Batches":
        return [path]
    with open(path) as f:
        text = f.read()
    return [os.path.normpath(os.path.join(os.path.dirname(path), rel)) for rel in INCLUDE.findall(text)]


def compiles(build):
    """Each unit's path, mapped to (compiled file, covered) for each compile of it."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    found = {}
    for e in entries:
        path = os.path.normpath(os.path.join(e["directory"], e["file"]))
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        for unit in units_of(path):
            found.setdefault(unit, []).append((path, covered(args)))
    return found


def findings(build):
    with open(os.path.join(build, "fuzz", "reached_units.txt")) as f:
        reached = [line.split("\t", 1) for line in f.read().splitlines() if line]
    found = compiles(build)
    out = []
    for target, unit in reached:
        unit = os.path.normpath(unit)
        where = found.get(unit)
        if not where:
            out.append("%s, which fuzz_%s reaches, is compiled nowhere in the tree" % (unit, target))
        for path, on in where or []:
            if not on:
                shown = unit if path == unit else "%s (in %s)" % (unit, path)
                out.append("%s, which fuzz_%s reaches, is compiled without fuzzing coverage" % (shown, target))
    return out


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    out = findings(sys.argv[1])
    for line in out:
        print("check_fuzz_readers: " + line)
    return 1 if out else 0


if __name__ == "__main__":
    sys.exit(main())
