#!/usr/bin/env python3
"""Runs scripts/test.sh's test step on a small generated project: a test that
fails once with a sanitizer's exit code (66) and then passes must fail the
step, and a test that runs out of time once and then passes must not.

Usage: retry_test.py <cmake> <generator> <scripts/test.sh>
"""
import os
import shutil
import subprocess
import sys
import tempfile

CMAKE, GENERATOR, TEST_SH = sys.argv[1:4]

# Each test leaves a marker on its first run, so its second run differs.
PROJECT = """cmake_minimum_required(VERSION 3.25)
project(scratch LANGUAGES NONE)
enable_testing()
add_test(NAME report_once COMMAND sh -c "if [ -e report.seen ]; then exit 0; fi; touch report.seen; exit 66")
set_tests_properties(report_once PROPERTIES LABELS report)
add_test(NAME slow_once COMMAND sh -c "if [ -e slow.seen ]; then exit 0; fi; touch slow.seen; sleep 30")
set_tests_properties(slow_once PROPERTIES LABELS slow TIMEOUT 2)
"""


def run_step(build, label):
    env = dict(os.environ, ZELD_BUILD_DIR=build, ZELD_TEST_NO_BUILD="1", ZELD_TEST_LABELS=label, ZELD_JOBS="1")
    return subprocess.run([TEST_SH], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=120)


def main():
    root = tempfile.mkdtemp()
    failures = 0
    try:
        src, build = os.path.join(root, "src"), os.path.join(root, "build")
        os.makedirs(src)
        with open(os.path.join(src, "CMakeLists.txt"), "w") as f:
            f.write(PROJECT)
        subprocess.run([CMAKE, "-S", src, "-B", build, "-G", GENERATOR], check=True, stdout=subprocess.DEVNULL)

        report = run_step(build, "report")
        if report.returncode == 0:
            print("FAILED: a test that exits 66 once and then 0 passed the step:\n" + report.stdout)
            failures += 1
        elif not os.path.exists(os.path.join(build, "report.seen")):
            print("FAILED: the step failed before running the test:\n" + report.stdout)
            failures += 1

        slow = run_step(build, "slow")
        if slow.returncode != 0:
            print("FAILED: a test that timed out once and then passed failed the step:\n" + slow.stdout)
            failures += 1
        elif "Timeout" not in slow.stdout:
            print("FAILED: the slow test did not time out on its first run:\n" + slow.stdout)
            failures += 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        return 1
    print("only a timeout gets a second run")
    return 0


if __name__ == "__main__":
    sys.exit(main())
