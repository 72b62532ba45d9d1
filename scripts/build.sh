#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/ (or $ZELD_BUILD_DIR)
# with $ZELD_JOBS parallel jobs (default: every core); $ZELD_TARGETS (space-separated)
# builds only those targets.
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

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
targets=()
for t in ${ZELD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j"${ZELD_JOBS:-$(nproc)}" "${targets[@]}"
