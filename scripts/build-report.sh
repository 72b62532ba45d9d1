#!/usr/bin/env bash
# Where a build's compile time goes.
#
#   scripts/build-report.sh [BUILD_DIR]         report on the last build in BUILD_DIR
#   scripts/build-report.sh --cold [BUILD_DIR] [cmake -D options...]
#                                               first configure, build and test from
#                                               scratch with the compiler cache off
#
# The report gives the CPU seconds (user + sys) of the last cold run when
# --cold measured one (configure, build and tests apart, then their sum), else
# the summed step times of the last build in the ninja log (close to CPU
# seconds on an idle machine, inflated on a busy one), and the 20 costliest
# steps, with their peak memory when --cold measured it, and the peak memory
# of any one compile. BUILD_DIR defaults to $ZELD_BUILD_DIR, else build/; the
# cold run uses $ZELD_JOBS jobs (default: every core). CI's configuration is
#   scripts/build-report.sh --cold build-cold -DZELD_WERROR=ON
set -euo pipefail

# Compiler and linker launcher of --cold: records peak memory and CPU of one step.
if [[ ${1:-} == --wrap ]]; then
  shift
  out=
  prev=
  for a in "$@"; do
    [[ $prev == -o ]] && out=$a
    prev=$a
  done
  exec /usr/bin/time -a -o "$ZELD_STEP_LOG" -f "%M %U %S $out" "$@"
fi

root=$(cd "$(dirname "$0")/.." && pwd)
cold=0
status=0
if [[ ${1:-} == --cold ]]; then
  cold=1
  shift
fi
build=${ZELD_BUILD_DIR:-$root/build}
if [[ $# -gt 0 && $1 != -* ]]; then
  build=$1
  shift
fi

if ((cold)); then
  [[ -x /usr/bin/time ]] || { echo "build-report: /usr/bin/time not found (Debian package time)" >&2; exit 1; }
  jobs=${ZELD_JOBS:-$(nproc)}
  rm -rf "$build"
  mkdir -p "$build"
  build=$(cd "$build" && pwd)
  export CCACHE_DISABLE=1 ZELD_STEP_LOG="$build/steps.log"
  self="$root/scripts/build-report.sh;--wrap"
  rm -f "$build/cold.time"
  # One line per phase: name, user, sys and wall seconds.
  phase() {
    local name=$1
    shift
    /usr/bin/time -o "$build/phase.time" -f "%U %S %e" "$@" >>"$build/cold.log" 2>&1
    local rc=$?
    echo "$name $(tail -n 1 "$build/phase.time")" >>"$build/cold.time"
    return "$rc"
  }
  : >"$build/cold.log"
  if ! { phase configure cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
           "-DCMAKE_CXX_COMPILER_LAUNCHER=$self" "-DCMAKE_C_COMPILER_LAUNCHER=$self" \
           "-DCMAKE_CXX_LINKER_LAUNCHER=$self" "-DCMAKE_C_LINKER_LAUNCHER=$self" "$@" &&
         phase build cmake --build "$build" -j"$jobs" &&
         cp "$build/.ninja_log" "$build/cold.ninja_log" &&
         phase tests ctest --test-dir "$build" -j"$jobs" --timeout 600 --output-on-failure; }; then
    echo "build-report: cold run failed, see $build/cold.log" >&2
    status=1
  fi
fi

# The tests may run ninja again (a glob check), which would hide the build
# behind a one-step "last build": a cold run reports the log as the build left it.
log="$build/.ninja_log"
((cold)) && [[ -f $build/cold.ninja_log ]] && log="$build/cold.ninja_log"
[[ -f $log ]] || { echo "build-report: no ninja log in $build" >&2; exit 1; }

# A failed phase's time line reads "Command exited with non-zero status";
# its figures still count.
if [[ -s $build/cold.time ]]; then
  awk '$2 ~ /^[0-9.]+$/ {
      u += $2; s += $3; w += $4
      printf "  %-10s %7.1f CPU-minutes (user %.0f s, sys %.0f s), %.1f minutes wall\n", $1, ($2 + $3) / 60, $2, $3, $4 / 60
    }
    END { printf "cold configure + build + tests: %.1f CPU-minutes (user %.0f s, sys %.0f s), %.1f minutes wall\n",
                 (u + s) / 60, u, s, w / 60 }' "$build/cold.time"
fi

# The ninja log appends every run; a run's end times grow, so the last drop
# starts the last build. Where --cold recorded a step, its CPU seconds rank
# it (step times count waiting on a busy machine) and its memory is shown.
steps="$build/steps.log"
[[ -f $steps ]] || steps=/dev/null
awk -v stepsfile="$steps" -v root="$root/" -v bdir="$build/" '
  BEGIN {
    while ((getline line < stepsfile) > 0) {
      n = split(line, f, " ")
      if (n >= 4 && f[1] ~ /^[0-9]+$/) {
        rss[f[4]] = f[1]
        cpu[f[4]] = f[2] + f[3]
        if (f[1] + 0 > peak) { peak = f[1] + 0; peak_out = f[4] }
        have_cpu = 1
      }
    }
  }
  /^#/ { next }
  {
    if (NR > 1 && $2 + 0 < last_end) count = 0
    last_end = $2 + 0
    count++
    out[count] = $4
    ms[count] = $2 - $1
    if (have_cpu) ms[count] = ($4 in cpu) ? 1000 * cpu[$4] : 0
  }
  END {
    total = 0
    for (i = 1; i <= count; i++) total += ms[i]
    if (have_cpu) {
      printf "last build: %d steps, %.1f CPU-minutes of recorded compiles\n", count, total / 60000
      name = peak_out
      sub(/CMakeFiles\/[^\/]*\.dir\//, "", name)
      printf "peak memory of one step: %d MiB (%s)\n", peak / 1024, name
    }
    else
      printf "last build: %d steps, %.1f minutes of summed step time\n", count, total / 60000
    for (i = 1; i <= count; i++) order[i] = i
    # insertion sort is plenty for a few hundred steps
    for (i = 2; i <= count; i++) {
      k = order[i]
      for (j = i - 1; j >= 1 && ms[order[j]] < ms[k]; j--) order[j + 1] = order[j]
      order[j + 1] = k
    }
    printf "%8s %6s %9s  %s\n", have_cpu ? "CPU s" : "seconds", "share", "peak MiB", "step"
    for (i = 1; i <= count && i <= 20; i++) {
      k = order[i]
      mem = (out[k] in rss) ? sprintf("%9d", rss[out[k]] / 1024) : sprintf("%9s", "-")
      name = out[k]
      sub(/CMakeFiles\/[^\/]*\.dir\//, "", name)
      printf "%8.1f %5.1f%% %s  %s\n", ms[k] / 1000, total ? 100 * ms[k] / total : 0, mem, name
    }
  }' "$log"
exit "$status"
