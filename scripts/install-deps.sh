#!/usr/bin/env bash
# Installs every Debian package the build and the tests need.
# Idempotent: asks dpkg first and only calls apt-get for what is missing;
# prints nothing when everything is already there.
set -euo pipefail

packages=(
  # the build
  build-essential cmake ninja-build pkg-config ccache git
  libboost1.74-all-dev libssl-dev libunbound-dev libzmq3-dev cppzmq-dev
  libsodium-dev liblmdb-dev librandomx-dev rapidjson-dev libhidapi-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # mdb_copy, mdb_dump and mdb_load: the functional suite copies and rebuilds stores with them
  lmdb-utils
  # libunbound.pc requires these, which libunbound-dev does not pull in
  nettle-dev libevent-dev
  # sanitizer and fuzz builds (scripts/test.sh --sanitize, scripts/fuzz.sh)
  clang libclang-rt-14-dev
  # the linker (ZELD_LLD)
  lld
  # style.format: the major version .clang-format is written for
  clang-format-14
  # programs the tests run: valgrind (memory checks), nsd and ldns-keygen/ldns-signzone
  # (a signed local DNS zone), openssl (test certificates), microsocks (a SOCKS proxy),
  # localedef's locale sources (a decimal-comma locale), python3 and its zmq module
  # (the functional suite), setpriv (tests that must not run as root, in .ci/run)
  valgrind nsd ldnsutils openssl microsocks locales python3 python3-zmq util-linux
  # layout.function_size: function extents
  universal-ctags
  # /usr/bin/time: scripts/build-report.sh --cold measures each step's CPU and memory
  time
  # bench/rpc/http_vs_nginx.py: the static server beside the node, and the load
  nginx-light wrk
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if ! command -v apt-get >/dev/null 2>&1; then
  echo "install-deps: apt-get not found; install these packages by hand: ${missing[*]}" >&2
  exit 1
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null 2>&1 || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Another package manager (on a fresh machine often the one run at first
# boot) may hold apt's locks; apt-get update fails at once on them. Each step
# is tried again every ZELD_APT_LOCK_RETRY seconds while apt-get says a lock
# is held. Both steps share one wait of up to ZELD_APT_LOCK_WAIT seconds (10
# minutes) from the moment the lock is first found held.
lock_wait=${ZELD_APT_LOCK_WAIT:-600}
lock_retry=${ZELD_APT_LOCK_RETRY:-5}
[[ "$lock_wait" =~ ^[0-9]+$ ]] || { echo "install-deps: ZELD_APT_LOCK_WAIT is not a number of seconds: $lock_wait" >&2; exit 1; }
[[ "$lock_retry" =~ ^[0-9]+(\.[0-9]+)?$ ]] ||
  { echo "install-deps: ZELD_APT_LOCK_RETRY is not a number of seconds: $lock_retry" >&2; exit 1; }
still_locked=
lock_deadline=
# apt-get with the given arguments, its chatter in $log, which is shown only
# when a step fails; in the C locale, whose words the lock check reads.
apt_get() {
  local said=
  while ! "${sudo[@]}" env LC_ALL=C apt-get "$@" >"$log" 2>&1; do
    grep -q -e 'Could not get lock' -e 'Unable to acquire the dpkg frontend lock' "$log" || return 1
    if [[ -z "$lock_deadline" ]]; then
      lock_deadline=$((SECONDS + lock_wait))
      echo "install-deps: another package manager holds apt's lock; apt-get $1 waits up to $lock_wait s for it"
      said=1
    fi
    if ((SECONDS >= lock_deadline)); then
      still_locked=" (the lock was still held after $lock_wait s)"
      return 1
    fi
    if [[ -z "$said" ]]; then
      echo "install-deps: another package manager holds apt's lock; apt-get $1 waits for it within the same $lock_wait s"
      said=1
    fi
    sleep "$lock_retry"
  done
}

if ! apt_get update -q; then
  cat "$log" >&2; echo "install-deps: apt-get update failed$still_locked" >&2; exit 1
fi
if ! apt_get install -y -q --no-install-recommends "${missing[@]}"; then
  cat "$log" >&2; echo "install-deps: apt-get could not install: ${missing[*]}$still_locked" >&2; exit 1
fi
