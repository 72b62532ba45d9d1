#!/usr/bin/env bash
# Installs, builds and runs every test.
#   scripts/test.sh [--sanitize] [cmake -D options...]
# --sanitize builds with clang under AddressSanitizer and UBSan into build-asan/
# (or $ZELD_BUILD_DIR), with the suppressions of cmake/sanitizers/. The fuzz
# targets share that tree (scripts/fuzz.sh), so its libraries build once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

sanitize=0
options=()
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    *) options+=("$arg") ;;
  esac
done

if (( sanitize )); then
  export ZELD_BUILD_DIR=${ZELD_BUILD_DIR:-$root/build-asan}
  export CC=${CC:-clang} CXX=${CXX:-clang++}
  options+=("-DZELD_SANITIZERS=address;undefined" -DZELD_FUZZ=ON -DZELD_BUILD_BENCH=OFF)
  supp=$root/cmake/sanitizers
  # Tests of allocation failure need the allocator to return null, as glibc's does.
  export ASAN_OPTIONS=allocator_may_return_null=1
  export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp
fi
build=${ZELD_BUILD_DIR:-$root/build}

"$root/scripts/build.sh" "${options[@]}"
cd "$build"
ctest --output-on-failure --no-tests=error -j"$(nproc)" --timeout 600
