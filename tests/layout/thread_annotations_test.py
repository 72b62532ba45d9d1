#!/usr/bin/env python3
"""The lock annotations of tesso/thread_annotations.h, and the logging
library's own in grendax/threading.h: clang refuses a guarded field or a
lock-requiring helper used without the lock and accepts them under it; gcc,
which has no such analysis, compiles the same code without a word."""
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE_DIR = sys.argv[1]

PRELUDE = """
#include "tesso/thread_annotations.h"
struct counter {
  tools::recursive_mutex lock;
  tools::mutex other;
  int value GUARDED_BY(lock) = 0;
  void bump() REQUIRES(lock) { ++value; }
  int body();
};
int counter::body() {
"""

# (case, body of counter::body, clang accepts it)
CASES = [
    ("read under its lock", "tools::lock_guard g(lock); return value;", True),
    ("read without the lock", "return value;", False),
    ("read under another lock", "tools::lock_guard g(other); return value;", False),
    ("helper under the lock", "tools::lock_guard g(lock); bump(); return value;", True),
    ("helper without the lock", "bump(); return 0;", False),
    ("lock released before the read", "{ tools::lock_guard g(lock); } return value;", False),
    ("explicit lock and unlock", "lock.lock(); int v = value; lock.unlock(); return v;", True),
    ("lock left held", "lock.lock(); return value;", False),
    ("scoped lock given up and taken again",
     "tools::unique_lock<tools::recursive_mutex> g(lock); g.unlock(); g.lock(); return value;", True),
    ("read after the scoped lock was given up",
     "tools::unique_lock<tools::recursive_mutex> g(lock); g.unlock(); return value;", False),
]

LOGGING_PRELUDE = """
#include "grendax/threading.h"
namespace threading = el::base::threading;
struct counter : threading::ThreadSafe {
  threading::internal::Mutex other;
  int value EL_GUARDED_BY(lock()) = 0;
  int side EL_GUARDED_BY(other) = 0;
  void bump() EL_REQUIRES(lock()) { ++value; }
  int body();
};
int counter::body() {
"""

LOGGING_CASES = [
    ("logging: read under its lock", "threading::LockGuard g(lock()); return value;", True),
    ("logging: read without the lock", "return value;", False),
    ("logging: read under another lock", "threading::LockGuard g(other); return value;", False),
    ("logging: helper under the lock", "threading::LockGuard g(lock()); bump(); return value;", True),
    ("logging: helper without the lock", "bump(); return 0;", False),
    ("logging: acquireLock and releaseLock around the read",
     "acquireLock(); int v = value; releaseLock(); return v;", True),
    ("logging: acquireLock left held", "acquireLock(); return value;", False),
    ("logging: releaseLock before the read", "acquireLock(); releaseLock(); return value;", False),
    ("logging: a try that took the lock", "if (other.try_lock()) { int v = side; other.unlock(); return v; } return 0;",
     True),
    ("logging: a try read as if it had", "other.try_lock(); return side;", False),
]

SETS = [
    (PRELUDE, CASES, os.path.join(SOURCE_DIR, "contrib", "tesso", "include")),
    (LOGGING_PRELUDE, LOGGING_CASES, os.path.join(SOURCE_DIR, "external", "logging", "include")),
]


def compile_ok(compiler, folder, name, prelude, include, body, flags):
    path = os.path.join(folder, name + ".cpp")
    with open(path, "w") as f:
        f.write(prelude + body + "\n}\n")
    cmd = [compiler, "-std=c++17", "-fsyntax-only", "-I", include, *flags, path]
    result = subprocess.run(cmd, capture_output=True, text=True)
    return result.returncode == 0, result.stderr


clang = shutil.which("clang++")
if clang is None:
    print("clang++ not found")
    sys.exit(77)
gcc = shutil.which("g++")

failed = False
with tempfile.TemporaryDirectory() as folder:
    runs = [(prelude, include, *case) for prelude, cases, include in SETS for case in cases]
    for i, (prelude, include, case, body, accepted) in enumerate(runs):
        ok, err = compile_ok(clang, folder, "clang%d" % i, prelude, include, body,
                             ["-Wthread-safety", "-Werror=thread-safety"])
        if ok != accepted:
            print("FAIL clang: %s: %s\n%s" % (case, "accepted" if ok else "refused", err))
            failed = True
        elif not ok and "thread-safety" not in err:
            print("FAIL clang: %s refused for another reason:\n%s" % (case, err))
            failed = True
        if gcc:
            ok, err = compile_ok(gcc, folder, "gcc%d" % i, prelude, include, body, ["-Wall", "-Werror"])
            if not ok:
                print("FAIL gcc: %s refused:\n%s" % (case, err))
                failed = True
sys.exit(1 if failed else 0)
