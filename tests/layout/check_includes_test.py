#!/usr/bin/env python3
"""Runs the include checker on small trees: a clean one passes, and each kind
of fault is reported with the file and line; with --cycles, a cycle between
modules fails unless it is a known one, and a known one that is gone fails."""
import os
import subprocess
import sys
import tempfile

CHECKER = sys.argv[1]

AREAS = """set(ZELD_AREAS
  src/low   low
  src/mid   mid
  src/other other
  src/high  high
)
"""


def tree(files):
    root = tempfile.mkdtemp()
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    return root


def run(extra, args=()):
    files = {
        "CMakeLists.txt": AREAS,
        "src/low/CMakeLists.txt": "zeld_area(low)\n",
        "src/low/a.h": "#pragma once\n",
        "src/mid/CMakeLists.txt": "zeld_area(mid DEPS low)\n",
        "src/mid/b.h": '#include "low/a.h"\n#include "b_detail.h"\n',
        "src/mid/b_detail.h": "#pragma once\n",
        "src/other/CMakeLists.txt": "zeld_area(other DEPS low)\n",
        "src/other/c.h": "#pragma once\n",
        "src/high/CMakeLists.txt": "zeld_area(high\n  DEPS mid)\n",
        "src/high/d.cpp": '#include "mid/b.h"\n#include "low/a.h"\n',
    }
    files.update(extra)
    p = subprocess.run([sys.executable, CHECKER] + list(args) + [tree(files)], capture_output=True, text=True)
    return p.returncode, p.stdout


cases = [
    ("clean tree", {}, 0, []),
    ("upward include", {"src/low/a.h": '#pragma once\n#include "mid/b.h"\n'}, 1,
     ['src/low/a.h:2: "mid/b.h" belongs to mid, which comes after low in the link order']),
    ("earlier area not declared", {"src/high/e.cpp": '\n#include "other/c.h"\n'}, 1,
     ['src/high/e.cpp:2: "other/c.h" belongs to other, which is not among the dependencies of high']),
    ("missing header", {"src/mid/f.cpp": '#include "low/none.h"\n'}, 1,
     ['src/mid/f.cpp:1: "low/none.h" is no file of the tree']),
]
# Two headers of one module and a handler split into parts that include it.
SPLIT = {
    "src/mid/b.cpp": '#include "mid/b.h"\n#include "mid/b_detail.h"\n',
    "src/mid/b_detail.h": '#pragma once\n#include "mid/b.h"\n',
    "src/mid/h.h": '#pragma once\n#include "h_recv.inl"\n',
    "src/mid/h_recv.inl": '#include "mid/h.h"\n#include "mid/h_recv_data.h"\n',
    "src/mid/h_recv_data.h": "#pragma once\n",
}
LOOP = {"src/mid/x.h": '#pragma once\n#include "mid/y.h"\n', "src/mid/y.cpp": '#include "mid/x.h"\n',
        "src/mid/y.h": "#pragma once\n"}
KNOWN = {"scripts/include_cycles.txt": "# known\nsrc/mid/y src/mid/x  # they share a lock\n"}
cases += [
    ("split files are one module", dict(SPLIT), 0, []),
    ("new cycle", dict(SPLIT, **LOOP), 1, ["include cycle between modules: src/mid/x src/mid/y"]),
    ("cycle through a part of a split header",
     dict(SPLIT, **{"src/mid/h_recv_data.h": '#pragma once\n#include "mid/x.h"\n',
                    "src/mid/x.h": '#pragma once\n#include "mid/h.h"\n'}), 1,
     ["include cycle between modules: src/mid/h src/mid/h_recv_data src/mid/x"]),
    ("known cycle", dict(LOOP, **KNOWN), 0, []),
    ("known cycle that is gone", dict(KNOWN), 1,
     ["scripts/include_cycles.txt:2: src/mid/x src/mid/y is no longer a cycle: remove it"]),
    ("known cycle without its reason",
     dict(LOOP, **{"scripts/include_cycles.txt": "src/mid/x src/mid/y\n"}), 1,
     ["scripts/include_cycles.txt:1: the known cycle needs its reason"]),
]
CYCLE_CASES = {name for name, *_ in cases[-6:]}
# A library's public "low/" beside the area src/low.
TWIN = {"contrib/lib/include/low/e.h": "#pragma once\n", "src/high/e.cpp": '#include "low/e.h"\n'}
cases += [
    ("prefix of one directory", {"contrib/lib/include/lib/e.h": "#pragma once\n",
                                 "src/high/e.cpp": '#include "lib/e.h"\n'}, 0, []),
    ("prefix of two directories", dict(TWIN), 1,
     ['include prefix "low/" names contrib/lib/include/low and src/low']),
    ("known prefix", dict(TWIN, **{"scripts/include_prefixes.txt": "low  # moving\n"}), 0, []),
    ("known prefix that is gone", {"scripts/include_prefixes.txt": "\nlow  # moving\n"}, 1,
     ["scripts/include_prefixes.txt:2: low names one directory now: remove it"]),
]
PREFIX_CASES = {name for name, *_ in cases[-4:]}

failed = 0
for name, extra, want_rc, want_lines in cases:
    mode = ["--cycles"] if name in CYCLE_CASES else ["--prefixes"] if name in PREFIX_CASES else []
    rc, out = run(extra, mode)
    if rc != want_rc or out.splitlines() != want_lines:
        print("%s: exit %d, output:\n%s" % (name, rc, out))
        failed += 1
sys.exit(1 if failed else 0)
