#!/usr/bin/env bash
# Applies the house style (.clang-format) to every C and C++ file tracked by git.
#   scripts/format.sh          reformat in place
#   scripts/format.sh --check  change nothing; name each file the formatter would change
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
formatter=${CLANG_FORMAT:-clang-format}
command -v "$formatter" >/dev/null 2>&1 || { echo "format: $formatter not found" >&2; exit 2; }

files=$(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' '*.inl') || { echo "format: not a git checkout" >&2; exit 2; }

if [[ "${1:-}" != "--check" ]]; then
  # shellcheck disable=SC2086
  printf '%s\n' $files | xargs -r "$formatter" -i --style=file
  exit 0
fi

# One formatter run over all files; it names each violation as file:line:col.
rc=0
# shellcheck disable=SC2086
out=$(printf '%s\n' $files | xargs -r "$formatter" --style=file --dry-run -Werror 2>&1) || rc=$?
bad=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$out" | sort -u)
if [[ -z "$bad" ]]; then
  # A failure that names no file is the formatter's own (a bad .clang-format, say).
  [[ $rc -eq 0 ]] || { echo "$out" >&2; exit 2; }
  exit 0
fi
for f in $bad; do
  echo "$f: not in the house style; run scripts/format.sh (or $formatter -i $f)"
done
exit 1
