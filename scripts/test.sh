#!/usr/bin/env bash
# Installs, builds and runs every test.
#   scripts/test.sh [--sanitize[=address|=thread]] [cmake -D options...]
# --sanitize (or --sanitize=address) builds with clang under AddressSanitizer
# and UBSan into build-asan/; the fuzz targets share that tree (scripts/fuzz.sh),
# so its libraries build once. --sanitize=thread builds under ThreadSanitizer
# into build-tsan/. Either uses the suppressions of cmake/sanitizers/.
# $ZELD_BUILD_DIR names another tree; $ZELD_JOBS caps the build's and the
# tests' parallel jobs (default: every core); $ZELD_TARGETS (space-separated)
# builds only those targets and $ZELD_TEST_LABELS (a ctest -L regex) runs only
# the tests so labelled (the area's name, or "functional"); ZELD_TEST_NO_BUILD=1
# runs the tests of an already built tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

sanitize=
options=()
for arg in "$@"; do
  case "$arg" in
    --sanitize | --sanitize=address) sanitize=address ;;
    --sanitize=thread) sanitize=thread ;;
    --sanitize=*) echo "test: unknown sanitizer in $arg (address or thread)" >&2; exit 2 ;;
    *) options+=("$arg") ;;
  esac
done

supp=$root/cmake/sanitizers
case "$sanitize" in
  address)
    export ZELD_BUILD_DIR=${ZELD_BUILD_DIR:-$root/build-asan}
    export CC=${CC:-clang} CXX=${CXX:-clang++}
    options+=("-DZELD_SANITIZERS=address;undefined" -DZELD_FUZZ=ON -DZELD_BUILD_BENCH=OFF)
    # Tests of allocation failure need the allocator to return null, as glibc's does.
    export ASAN_OPTIONS=allocator_may_return_null=1
    export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp
    ;;
  thread)
    export ZELD_BUILD_DIR=${ZELD_BUILD_DIR:-$root/build-tsan}
    export CC=${CC:-clang} CXX=${CXX:-clang++}
    options+=(-DZELD_SANITIZERS=thread -DZELD_FUZZ=OFF -DZELD_BUILD_BENCH=OFF)
    # A report fails the test that made it (exit code 66); allocation-failure tests as above.
    # A process that exits with threads still running sleeps atexit_sleep_ms
    # first, to let late races show: 1 s by default, which every node the tests
    # start and stop paid idle (about a third of the node tests' time). 50 ms
    # still lets those threads run.
    export TSAN_OPTIONS=suppressions=$supp/tsan.supp:print_suppressions=0:second_deadlock_stack=1:halt_on_error=1:allocator_may_return_null=1:atexit_sleep_ms=50
    ;;
esac
# Sanitized code runs several times slower: the tests' time limits stretch with it.
[[ -z "$sanitize" ]] || export ZELD_TEST_TIMEOUT_FACTOR=${ZELD_TEST_TIMEOUT_FACTOR:-3}
build=${ZELD_BUILD_DIR:-$root/build}
jobs=${ZELD_JOBS:-$(nproc)}
export ZELD_JOBS=$jobs
# scripts/build.sh decides the unity batches from the job count, as it does
# for start.sh, so that the two share one tree's objects.
[[ -n "${ZELD_TEST_NO_BUILD:-}" ]] || "$root/scripts/build.sh" "${options[@]}"
cd "$build"
labels=()
[[ -z "${ZELD_TEST_LABELS:-}" ]] || labels=(-L "$ZELD_TEST_LABELS")
# Only a test that ran out of time gets one more run (a loaded or sanitized
# machine is slow); a failure, a crash or a sanitizer report fails at once.
retry=(--repeat after-timeout:2)
# The default limit of a test stretches by the same factor.
limit=$(awk -v f="${ZELD_TEST_TIMEOUT_FACTOR:-1}" 'BEGIN { printf "%d", 600 * f }')
ctest --output-on-failure --no-tests=error -j"$jobs" --timeout "$limit" "${labels[@]}" "${retry[@]}"
