#!/usr/bin/env python3
"""Runs the include checker on small trees: a clean one passes, and each kind
of fault is reported with the file and line."""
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


def run(extra):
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
    p = subprocess.run([sys.executable, CHECKER, tree(files)], capture_output=True, text=True)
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
failed = 0
for name, extra, want_rc, want_lines in cases:
    rc, out = run(extra)
    if rc != want_rc or out.splitlines() != want_lines:
        print("%s: exit %d, output:\n%s" % (name, rc, out))
        failed += 1
sys.exit(1 if failed else 0)
