#!/usr/bin/env python3
"""Runs the fuzz readers' check on small trees: a reached unit compiled alone
or in a batch passes with the coverage flag as its last word on it and fails
without it, naming the unit and the target; one compiled nowhere fails."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checker_cases import verdict  # noqa: E402

CHECKER = sys.argv[1]
ON = "-fsanitize=fuzzer-no-link"
OFF = "-fno-sanitize=fuzzer-no-link"


def run(flags, batched=False, listed=True, as_arguments=False):
    """Checks a tree whose one reached unit, r.cpp, compiles with `flags`."""
    root = tempfile.mkdtemp()
    try:
        unit = os.path.join(root, "src", "r.cpp")
        os.makedirs(os.path.dirname(unit))
        open(unit, "w").close()
        compiled = unit
        if batched:
            batches = os.path.join(root, "build", "CMakeFiles", "a.dir", "Batches")
            os.makedirs(batches)
            compiled = os.path.join(batches, "batch_0.cpp")
            with open(compiled, "w") as f:
                f.write('#include "../../../../src/o.cpp"\n#include "../../../../src/r.cpp"\n')
        os.makedirs(os.path.join(root, "build", "fuzz"))
        words = ["clang++", "-fsanitize=address"] + flags.split() + ["-c", compiled]
        entry = {"directory": os.path.join(root, "build"), "file": compiled}
        entry.update({"arguments": words} if as_arguments else {"command": " ".join(words)})
        with open(os.path.join(root, "build", "compile_commands.json"), "w") as f:
            json.dump([entry] if listed else [], f)
        with open(os.path.join(root, "build", "fuzz", "reached_units.txt"), "w") as f:
            f.write("blobs\t%s\n" % unit)
        done = subprocess.run([sys.executable, CHECKER, os.path.join(root, "build")], capture_output=True, text=True)
        return done.returncode, done.stdout
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    without = "r.cpp, which fuzz_blobs reaches, is compiled without fuzzing coverage"
    cases = [
        # (flags, batched, listed, as arguments), exit code, words in the output
        ((ON, False, True, False), 0, []),
        (("-fsanitize=undefined,fuzzer-no-link", False, True, True), 0, []),
        (("%s %s %s" % (ON, OFF, ON), False, True, False), 0, []),
        (("", False, True, False), 1, [without]),
        (("%s %s" % (ON, OFF), False, True, False), 1, [without]),
        ((ON + " -fno-sanitize=all", False, True, True), 1, [without]),
        (("%s %s %s" % (ON, OFF, ON), True, True, False), 0, []),
        (("%s %s" % (ON, OFF), True, True, False), 1, ["r.cpp (in ", "Batches/batch_0.cpp), which fuzz_blobs"]),
        ((ON, False, False, False), 1, ["r.cpp, which fuzz_blobs reaches, is compiled nowhere"]),
    ]
    return verdict([(*args, code, words) for args, code, words in cases], run)


if __name__ == "__main__":
    sys.exit(main())
