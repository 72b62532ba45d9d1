#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/ (or $ZELD_BUILD_DIR)
# with $ZELD_JOBS parallel jobs (default: every core); $ZELD_TARGETS (space-separated)
# builds only those targets. Extra arguments go to cmake's configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELD_BUILD_DIR:-$root/build}

"$root/scripts/install-deps.sh"

for tool in cmake ninja g++; do
  command -v "$tool" >/dev/null 2>&1 || { echo "build: $tool not found" >&2; exit 1; }
done

# The compiler cache lives outside the tree.
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/zeld-ccache}
# Paths relative to the checkout, so another clone or worktree (CI's among
# them) reuses what this one compiled, when its build folder lies at the
# same place in it.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

jobs=${ZELD_JOBS:-$(nproc)}
# Below 8 jobs the tests compile in batches of 16 files, a third less CPU than
# their own smaller batches, and the libraries in batches of 8 units
# (cmake/ZeldArea.cmake). The batches are decided here alone, from the job
# count, so that start.sh and test.sh configure the tree the same way and
# whichever runs second reuses the objects of the first; an option given
# after wins.
if ((jobs < 8)); then batch=16 lib_batch=8; else batch=0 lib_batch=0; fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DZELD_TEST_UNITY_BATCH=$batch" "-DZELD_LIB_UNITY_BATCH=$lib_batch" "$@" >/dev/null
targets=()
for t in ${ZELD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j"$jobs" "${targets[@]}"
