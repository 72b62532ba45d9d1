#!/usr/bin/env python3
"""format.sh runs only the clang-format major version the house style is
written for: another version, or none, stops it before it touches a file."""
import os
import stat
import subprocess
import sys
import tempfile

SCRIPT = sys.argv[1]

# (what the stand-in formatter says its version is, exit code expected, words the message must hold)
CASES = [
    ("Debian clang-format version 14.0.6", 0, ""),
    ("Ubuntu clang-format version 14.0.0-1ubuntu1", 0, ""),
    ("Debian clang-format version 15.0.6", 2, "is version 15"),
    ("clang-format version 4.0.1", 2, "is version 4"),
    ("not a formatter", 2, "is version unknown"),
]


def stand_in(folder, banner):
    path = os.path.join(folder, "fake-clang-format")
    with open(path, "w") as f:
        # --version prints the banner; a check run finds every file formatted.
        f.write('#!/bin/sh\n[ "$1" = --version ] && echo "%s"\nexit 0\n' % banner)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


def run(formatter):
    env = dict(os.environ, CLANG_FORMAT=formatter)
    return subprocess.run([SCRIPT, "--check"], env=env, capture_output=True, text=True)


failed = False
with tempfile.TemporaryDirectory() as folder:
    for banner, code, words in CASES:
        result = run(stand_in(folder, banner))
        if result.returncode != code or words not in result.stderr:
            print("%r: exit %d (want %d), stderr %r" % (banner, result.returncode, code, result.stderr))
            failed = True
    missing = run(os.path.join(folder, "absent-clang-format"))
    if missing.returncode != 2 or "not found" not in missing.stderr:
        print("absent formatter: exit %d, stderr %r" % (missing.returncode, missing.stderr))
        failed = True
sys.exit(1 if failed else 0)
