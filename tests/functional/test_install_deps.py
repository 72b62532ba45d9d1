#!/usr/bin/env python3
"""scripts/install-deps.sh with stand-ins for dpkg-query, apt-get and sudo
first on PATH: it prints nothing when every package is there; while apt-get
says another package manager holds its lock it says so once per step, waits
and tries again, up to one bound that both steps share; any other failure of
apt-get ends it at once."""

import os
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest.node import Suite, check, check_eq, scaled  # noqa: E402

DPKG_QUERY = """#!/bin/sh
for last; do :; done
[ "$last" = "$FAKE_MISSING" ] && exit 1
printf 'install ok installed'
"""

# Says the lock is held on the first FAKE_LOCKED_<STEP> calls of a step
# (update, install), then succeeds, taking FAKE_SLOW_<STEP> seconds to do so;
# FAKE_BROKEN names a step that fails otherwise. Each call is one line of
# $FAKE_DIR/calls.
APT_GET = """#!/bin/sh
echo "$*" >> "$FAKE_DIR/calls"
step=$1
n=$(grep -c "^$step" "$FAKE_DIR/calls")
if [ "$step" = "$FAKE_BROKEN" ]; then
  echo "E: The repository 'http://deb.example/ stable Release' does not have a Release file."
  exit 100
fi
eval locked=\\${FAKE_LOCKED_$step:-0}
if [ "$n" -le "$locked" ]; then
  if [ "$step" = update ]; then
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
    echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
  else
    echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
    echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
  fi
  exit 100
fi
eval slow=\\${FAKE_SLOW_$step:-0}
sleep "$slow"
echo "Reading package lists..."
"""

SUDO = """#!/bin/sh
exec "$@"
"""

WAIT_UPDATE = "install-deps: another package manager holds apt's lock; apt-get update waits up to %s s for it"
WAIT_INSTALL = "install-deps: another package manager holds apt's lock; apt-get install waits for it within the same %s s"
INSTALLING = "install-deps: installing time"


def stand_ins(folder):
    os.makedirs(folder)
    for name, text in (("dpkg-query", DPKG_QUERY), ("apt-get", APT_GET), ("sudo", SUDO)):
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


def run_script(suite, name, env_extra):
    folder = os.path.join(suite.workdir, name)
    stand_ins(os.path.join(folder, "bin"))
    env = dict(os.environ, PATH=os.path.join(folder, "bin") + os.pathsep + os.environ.get("PATH", ""),
               FAKE_DIR=folder, ZELD_APT_LOCK_RETRY="0")
    env.update(env_extra)
    script = os.path.join(suite.opts.source, "scripts", "install-deps.sh")
    try:
        r = subprocess.run([script], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=scaled(60))
    except subprocess.TimeoutExpired:
        raise AssertionError("%s: install-deps.sh did not end" % name)
    try:
        with open(os.path.join(folder, "calls")) as f:
            calls = [line.split()[0] for line in f]
    except FileNotFoundError:
        calls = []
    return r.returncode, r.stdout.splitlines(), r.stderr.splitlines(), calls


def lock_waits(suite):
    cases = [
        # name, environment, exit code, standard output, last line of standard error, apt-get's calls
        ("all present", {"FAKE_MISSING": ""}, 0, [], None, []),
        ("lock held twice", {"FAKE_MISSING": "time", "FAKE_LOCKED_update": "2", "FAKE_LOCKED_install": "2"}, 0,
         [INSTALLING, WAIT_UPDATE % 600, WAIT_INSTALL % 600], None, ["update"] * 3 + ["install"] * 3),
        ("lock never freed", {"FAKE_MISSING": "time", "FAKE_LOCKED_update": "1000000", "ZELD_APT_LOCK_WAIT": "1",
                              "ZELD_APT_LOCK_RETRY": "0.05"}, 1,
         [INSTALLING, WAIT_UPDATE % 1], "install-deps: apt-get update failed (the lock was still held after 1 s)",
         None),
        # The update waited and then took past the bound: the install has no wait left.
        ("bound spent by the update", {"FAKE_MISSING": "time", "FAKE_LOCKED_update": "1", "FAKE_SLOW_update": "1.2",
                                       "FAKE_LOCKED_install": "1000000", "ZELD_APT_LOCK_WAIT": "1",
                                       "ZELD_APT_LOCK_RETRY": "0.05"}, 1,
         [INSTALLING, WAIT_UPDATE % 1],
         "install-deps: apt-get could not install: time (the lock was still held after 1 s)",
         ["update", "update", "install"]),
        ("another failure", {"FAKE_MISSING": "time", "FAKE_BROKEN": "update"}, 1, [INSTALLING],
         "install-deps: apt-get update failed", ["update"]),
    ]
    for name, env, code, out, last_err, calls in cases:
        got_code, got_out, got_err, got_calls = run_script(suite, name.replace(" ", "-"), env)
        check_eq(got_code, code, "%s: exit code (stderr %r)" % (name, got_err[-5:]))
        check_eq(got_out, out, "%s: standard output" % name)
        if last_err is None:
            check_eq(got_err, [], "%s: standard error" % name)
        else:
            check(got_err and got_err[-1] == last_err, "%s: the last line of standard error: %r" % (name, got_err))
        if calls is not None:
            check_eq(got_calls, calls, "%s: apt-get's calls" % name)
        else:
            # Tried until the bound, and no install after the update that failed.
            check(got_calls and set(got_calls) == {"update"}, "%s: apt-get's calls %r" % (name, got_calls))


if __name__ == "__main__":
    Suite().run(lock_waits)
