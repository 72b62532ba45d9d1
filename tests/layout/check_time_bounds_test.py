#!/usr/bin/env python3
"""Runs the time-bound checker on one-file trees: an unscaled upper bound on a
measured time in a C++ test, or an unscaled time-out in a scenario, fails,
naming its line; the forms it accepts pass."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checker_cases import verdict  # noqa: E402

CHECKER = sys.argv[1]


def run(body):
    """Checks a tree of one file: a C++ test's body, or a scenario's lines."""
    root = tempfile.mkdtemp()
    try:
        scenario = body.startswith("py:")
        folder = os.path.join(root, "tests", "functional" if scenario else "a")
        os.makedirs(folder)
        with open(os.path.join(folder, "test_t.py" if scenario else "t_test.cpp"), "w") as f:
            f.write("import subprocess\n" + body[3:] if scenario else "TEST(A, B) {\n" + body + "}\n")
        done = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
        return done.returncode, done.stdout
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    cases = [
        # (test body, exit code, words in the output)
        ("  EXPECT_LT(took, 400ms);\n", 1, ["tests/a/t_test.cpp:2: the time bound 400ms is not scaled"]),
        ("  ASSERT_LE(std::chrono::steady_clock::now() - t0,\n            std::chrono::seconds(3));\n", 1,
         ["t_test.cpp:2: the time bound std::chrono::seconds(3)"]),
        ("  EXPECT_LT(clock::now() - t0, limit);\n", 1, ["the time bound limit is not scaled"]),
        ("  EXPECT_LT(took, zeld_test::scaled(400ms));\n", 0, []),
        ("  const auto limit = zeld_test::scaled(1s);\n  EXPECT_LT(clock::now() - t0, limit);\n", 0, []),
        ("  EXPECT_LE(stamp, clock::now());\n", 0, []),
        ("  EXPECT_GE(took, 290ms);\n", 0, []),
        ("  EXPECT_LT(used, 20ms);  // unscaled: CPU time\n", 0, []),
        ("  // unscaled: CPU time\n  EXPECT_LT(used, 20ms);\n", 0, []),
        ("  EXPECT_LT(count, 20);\n", 0, []),
        ("py:r = subprocess.run(args,\n                   timeout=60)\n", 1,
         ["tests/functional/test_t.py:3: the time-out 60 is not scaled"]),
        ("py:def go(timeout=60):\n    subprocess.run(args, timeout=timeout)\n", 1, ["test_t.py:3: the time-out timeout"]),
        ("py:node.proc.wait(30)\n", 1, ["test_t.py:2: the time-out 30 is not scaled"]),
        ("py:r = subprocess.run(args, timeout=scaled(60))\nnode.proc.wait(scaled(30))\n", 0, []),
        ("py:s.settimeout(3)  # unscaled: a window for an absence\n", 0, []),
        ("py:client = Client(port, timeout=5)\nt.join()\n", 0, []),
    ]
    return verdict(cases, run)


if __name__ == "__main__":
    sys.exit(main())
