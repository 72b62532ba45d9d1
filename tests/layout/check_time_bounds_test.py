#!/usr/bin/env python3
"""Runs the time-bound checker on one-file trees: an unscaled upper bound on a
measured time fails, naming its line; the forms it accepts pass."""
import os
import shutil
import subprocess
import sys
import tempfile

CHECKER = sys.argv[1]


def run(body):
    root = tempfile.mkdtemp()
    try:
        os.makedirs(os.path.join(root, "tests", "a"))
        with open(os.path.join(root, "tests", "a", "t_test.cpp"), "w") as f:
            f.write("TEST(A, B) {\n" + body + "}\n")
        done = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
        return done.returncode, done.stdout
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    failures = []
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
    ]
    for body, code, words in cases:
        got, out = run(body)
        if got != code or any(w not in out for w in words):
            failures.append("%r: exit %d, wanted %d; output:\n%s" % (body, got, code, out))
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
