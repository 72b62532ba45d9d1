#!/usr/bin/env bash
# Installs, builds and starts the node on the default local data directory,
# every endpoint on 127.0.0.1. Extra arguments go to the node; Ctrl-C stops it.
# ZELD_NO_BUILD=1 starts the node of an already built tree as it is.
# It builds only what it runs: the node, and the test wallet that "Mining a
# first round" uses (ZELD_TARGETS overrides); scripts/test.sh builds the rest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELD_BUILD_DIR:-$root/build}

[[ "${ZELD_NO_BUILD:-0}" == 1 ]] || ZELD_TARGETS=${ZELD_TARGETS:-tarvikd test_wallet} "$root/scripts/build.sh"
node="$build/src/daemon/tarvikd"
if [[ ! -x "$node" ]]; then
  echo "start: the node executable (tarvikd) was not built." >&2
  exit 1
fi

# The node's own default data directory: it refuses to start without one
# given, and the option may be given only once.
default_data_dir() {
  if [[ $(id -u) -eq 0 ]]; then
    echo /var/lib/zeld-htp-regtest
  elif [[ ${XDG_DATA_HOME:-} == /* ]]; then
    echo "$XDG_DATA_HOME/zeld-htp-regtest"
  else
    echo "$HOME/.local/share/zeld-htp-regtest"
  fi
}

given() {
  local name=$1 arg
  shift
  for arg in "$@"; do
    [[ $arg == "--$name" || $arg == "--$name="* ]] && return 0
  done
  return 1
}

args=()
given data-dir "$@" || args+=(--data-dir "$(default_data_dir)")
given p2p-bind-ip "$@" || args+=(--p2p-bind-ip 127.0.0.1)
exec "$node" "${args[@]}" "$@"
