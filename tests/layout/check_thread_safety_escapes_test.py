#!/usr/bin/env python3
"""Runs the escape checker on small trees: a listed escape passes, an unlisted
one fails with its file and line, a listed one that is gone fails, and an
entry without its reason is refused; escapes are named by their function,
the lambda's variable, or the function of a declaration that spans lines,
and the logging library's prefixed macro counts as one. A standard mutex in
the product's code fails with its line, in a comment or a test it does not."""
import os
import subprocess
import sys
import tempfile

CHECKER = sys.argv[1]

SOURCE = """#include "common/thread_annotations.h"
// NO_THREAD_SAFETY_ANALYSIS in a comment is no escape.
struct s {
  void lock() NO_THREAD_SAFETY_ANALYSIS;
  bool long_one(int a,
                int b) const NO_THREAD_SAFETY_ANALYSIS;
  void held_by(const s& o) const ASSERT_CAPABILITY(m) {}
};
void f() {
  const auto walk = [&](int x) NO_THREAD_SAFETY_ANALYSIS { return x; };
}
void logging_side() EL_NO_THREAD_SAFETY_ANALYSIS {}
"""
ALL = ["lock", "long_one", "held_by", "walk", "logging_side"]


RAW_LOCKS = """// std::mutex in a comment is no lock.
struct t {
  std::mutex m;
  std::condition_variable_any c;  // it may wait on an annotated mutex
  std::shared_mutex s;
};
"""


def run(listed_lines, extra=()):
    root = tempfile.mkdtemp()
    os.makedirs(os.path.join(root, "src", "a"))
    with open(os.path.join(root, "src", "a", "f.h"), "w") as f:
        f.write(SOURCE)
    for path, text in extra:
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            f.write(text)
    listed = os.path.join(root, "escapes.txt")
    with open(listed, "w") as f:
        f.write("# comment\n" + "".join(line + "\n" for line in listed_lines))
    done = subprocess.run([sys.executable, CHECKER, root, listed], capture_output=True, text=True)
    return done.returncode, done.stdout


def entries(names):
    return [f"src/a/f.h {n} a reason" for n in names]


def main():
    cases = [
        # (list lines, exit code, words in the output[, files added])
        (entries(ALL), 0, []),
        (entries(ALL), 0, [], [("tests/a/t.cpp", RAW_LOCKS), ("contrib/a/n.h", "// std::mutex\n")]),
        (entries(ALL), 1, ["src/a/raw.h:3: std::mutex is a lock the analysis cannot see",
                           "src/a/raw.h:5: std::shared_mutex is a lock"], [("src/a/raw.h", RAW_LOCKS)]),
        (entries(ALL), 1, ["contrib/b/r.cpp:1: std::recursive_mutex"],
         [("contrib/b/r.cpp", "std::recursive_mutex r;\n")]),
        (entries(["lock", "held_by", "walk"]), 1, ["src/a/f.h:6: long_one escapes the lock analysis"]),
        (entries(["lock", "long_one", "held_by", "logging_side"]), 1, ["src/a/f.h:10: walk escapes"]),
        (entries(ALL[:-1]), 1, ["src/a/f.h:12: logging_side escapes"]),
        (entries(ALL + ["gone"]), 1, ["src/a/f.h gone no longer escapes the analysis"]),
        (entries(ALL[1:]) + ["src/a/f.h lock"], 1, ["want 'path function reason'", "lock escapes"]),
    ]
    failures = []
    for listed, code, words, *extra in cases:
        got, out = run(listed, extra[0] if extra else ())
        if got != code or any(w not in out for w in words):
            failures.append(f"{listed}: exit {got}, output {out!r}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
