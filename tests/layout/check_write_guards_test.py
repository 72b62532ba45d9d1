#!/usr/bin/env python3
"""Runs the write-guard checker on one-file trees: a write guard whose scope
never stops it fails, naming its file and line; one stopped in its scope, a
read guard, and guards in comments or tests pass."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checker_cases import verdict  # noqa: E402

CHECKER = sys.argv[1]


def run(body, where="src/a/a.cpp"):
    root = tempfile.mkdtemp()
    try:
        path = os.path.join(root, where)
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            f.write("void f() {\n" + body + "}\nvoid g() { other.stop(); }\n")
        done = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
        return done.returncode, done.stdout
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    never = "the write guard %s is never stopped in its scope"
    cases = [
        # (body, file, exit code, words in the output)
        ("  db_wtxn_guard guard(db);\n  work();\n", "src/a/a.cpp", 1, ["src/a/a.cpp:2: " + never % "guard"]),
        ("  db_txn_guard w(db, false);\n  work();\n", "src/a/a.cpp", 1, [never % "w"]),
        # stopped in another scope than its own, or another guard stopped
        ("  {\n    db_wtxn_guard guard(db);\n  }\n  guard.stop();\n", "src/a/a.cpp", 1, [never % "guard"]),
        ("  db_wtxn_guard a(db);\n  db_wtxn_guard b(db);\n  b.stop();\n", "src/a/a.cpp", 1, [never % "a"]),
        # stopped where its failure reaches the caller
        ("  db_wtxn_guard guard(db);\n  if (x) {\n    work();\n  }\n  guard.stop();\n", "src/a/a.cpp", 0, []),
        ("  db_txn_guard r(db, true);\n  db_rtxn_guard q(db);\n", "src/a/a.cpp", 0, []),
        ("  // db_wtxn_guard guard(db);\n", "src/a/a.cpp", 0, []),
        ("  db_wtxn_guard guard(db);\n", "tests/a/a.cpp", 0, []),
    ]
    return verdict(cases, run)


if __name__ == "__main__":
    sys.exit(main())
