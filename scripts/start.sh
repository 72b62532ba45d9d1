#!/usr/bin/env bash
# Installs, builds and starts the node on the default local data directory,
# every endpoint on 127.0.0.1. Extra arguments go to the node.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELD_BUILD_DIR:-$root/build}

"$root/scripts/build.sh"
node="$build/src/daemon/tarvikd"
if [[ ! -x "$node" ]]; then
  echo "start: the node executable (tarvikd) is not part of the build yet; only the libraries and tests were built." >&2
  exit 1
fi
exec "$node" "$@"
