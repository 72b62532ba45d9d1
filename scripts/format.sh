#!/usr/bin/env bash
# Applies the house style (.clang-format) to every C and C++ file tracked by git.
#   scripts/format.sh          reformat in place
#   scripts/format.sh --check  change nothing; name each file the formatter would change
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# .clang-format is written for this major version; another one formats some
# constructs differently and would rewrite the whole tree.
major=14
if [[ -n "${CLANG_FORMAT:-}" ]]; then
  formatter=$CLANG_FORMAT
elif command -v "clang-format-$major" >/dev/null 2>&1; then
  formatter=clang-format-$major
else
  formatter=clang-format
fi
command -v "$formatter" >/dev/null 2>&1 || {
  echo "format: $formatter not found; scripts/install-deps.sh installs clang-format-$major" >&2
  exit 2
}
version=$("$formatter" --version 2>/dev/null | sed -n 's/.*clang-format version \([0-9][0-9]*\)\..*/\1/p' | head -n 1)
if [[ "$version" != "$major" ]]; then
  echo "format: $formatter is version ${version:-unknown}, but the house style is clang-format $major's;" \
    "install clang-format-$major (scripts/install-deps.sh) or name it in CLANG_FORMAT" >&2
  exit 2
fi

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
