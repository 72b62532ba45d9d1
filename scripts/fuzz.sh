#!/usr/bin/env bash
# Builds the fuzz targets (clang, AddressSanitizer and UBSan) into build-asan/
# (or $ZELD_BUILD_DIR), the tree of scripts/test.sh --sanitize, and runs each
# on its seeds for a bounded time.
#   scripts/fuzz.sh [seconds per target, default 20; 0 only builds] [target...]
# A crash, leak, hang or outsized allocation fails the run; the input that did
# it is kept in <build>/fuzz-artifacts/. Targets run $ZELD_JOBS at a time
# (default: every core), each on one core.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELD_BUILD_DIR:-$root/build-asan}
seconds=${1:-20}
shift || true

"$root/scripts/install-deps.sh"
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/zeld-ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELD_FUZZ=ON \
  "-DZELD_SANITIZERS=address;undefined" -DZELD_BUILD_BENCH=OFF >/dev/null
# Before the build, which it needs nothing of: the readers the targets reach carry their coverage.
python3 "$root/scripts/check_fuzz_readers.py" "$build"
jobs=${ZELD_JOBS:-$(nproc)}
cmake --build "$build" -j"$jobs" --target fuzz
(( seconds > 0 )) || exit 0

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for dir in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

supp=$root/cmake/sanitizers
# Tests of allocation failure need the allocator to return null, as glibc's does.
export ASAN_OPTIONS=allocator_may_return_null=1
export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run_target <name>: one target's bounded run; its report, and its log's tail on failure.
run_target() {
  local t=$1 runs
  mkdir -p "$work/$t"
  # New inputs go to the scratch directory; the seeds in the tree stay as they are.
  if "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$t-" "$work/$t" "$root/fuzz/corpus/$t" >"$work/$t.log" 2>&1; then
    runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$work/$t.log")
    echo "fuzz: $t: ${runs:-?} inputs in ${seconds}s"
  else
    tail -n 60 "$work/$t.log" >&2
    echo "fuzz: $t FAILED; the input is in $artifacts/" >&2
    return 1
  fi
}

failed=0
running=0
for t in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
