#!/usr/bin/env bash
# Installs what is missing, builds every library and test once with clang
# under AddressSanitizer and UndefinedBehaviorSanitizer, runs every test
# executable, then each parser's fuzz harness for a few seconds, and prints
# the time of each phase and the total.
# One sanitized build instead of an optimised build plus a sanitized one:
# the tests are the same, every one of them runs where the sanitizers watch
# it. The libraries are optimised (-O1, which keeps every sanitizer report):
# the tests spend their time in library code, and the end-to-end tests'
# controllers, which run as fast as the machine can, take a quarter of the
# time they take unoptimised; those the tests spend little time in are not
# (BRIX_UNOPTIMISED_LIBRARIES in CMakeLists.txt). The tests' own code is unoptimised (-O0) and
# has no debug information: compiling it costs more than running it. The
# fuzz harnesses are optimised too, so that their few seconds try many
# inputs. scripts/run.sh builds the optimised controller (and the
# benchmarks); ctest works in any build folder for single tests.
# FUZZ_SECONDS sets the time per harness; BRIX_SKIP_FUZZ=1 skips the fuzz run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
start=$(date +%s)
build=$root/build/test

phases=()
phase_start=$start
# phase_done <name>: prints the time since the last phase ended and keeps it
# for the summary.
phase_done() {
  local now
  now=$(date +%s)
  phases+=("$(printf '%-24s %5d s' "$1" $((now - phase_start)))")
  echo "time: $1 $((now - phase_start)) s"
  phase_start=$now
}
summary() {
  echo "test: time per phase"
  printf '  %s\n' "${phases[@]}"
  printf '  %-24s %5d s\n' total $(($(date +%s) - start))
}

"$root/scripts/setup.sh"
phase_done setup

fuzz=ON
[[ ${BRIX_SKIP_FUZZ:-0} == 1 ]] && fuzz=OFF
"$root/scripts/build.sh" "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O0" -DBRIX_SANITIZE=ON -DBRIX_FUZZ=$fuzz \
  -DBRIX_BENCHMARKS=OFF -DBRIX_TEST_DEBUG_INFO=OFF -DBRIX_LIBRARY_OPTIMISE=-O1
phase_done configure+build

# The end-to-end executables (rc/src/control/startup: each runs a whole
# controller on the simulated bus) live in simulated time, as fast as the
# machine can: a busy machine only slows them down, so they run in the
# general pool like every other test. 0 runs them after the others, two at a
# time (one below four cores), should a controller ever depend on wall time
# again.
e2e_in_pool=1

# Executables whose whole run takes more than about two minutes under the
# sanitizers are run in shards (GoogleTest's own: shard i of n runs every
# n-th test, so every test still runs exactly once), so that the parallel
# runs end together on two cores. Counts from measured run times (whole runs
# of about 12 and 10 minutes beside a loaded machine's other work); each
# run's line gives its time.
# An executable whose cases each start a controller of their own (the stop
# each ends with is process-wide and final) has one shard per case, so that
# each case runs in a process of its own, as ctest runs them.
declare -A shards=(
  [brix_rtl_test]=8
  [brix_motion_test]=6
  [brix_conveyor_tracking_motion_test]=2
  [brix_force_control_motion_test]=2
  [brix_seam_track_motion_test]=4
)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$root/testsupport/ubsan.supp
# run_one "<executable> <shard> <shards>": one run, or one shard of it. A
# sanitized process start costs more than most tests, so everything else runs
# whole; this also shows the tests do not lean on a fresh process. The
# time-out catches a hung run only.
run_one() {
  local total=${1##* } rest=${1% *} log began env=()
  local shard=${rest##* } exe=${rest% *}
  local name=${exe#"$build"/}
  if ((total > 1)); then
    env=(GTEST_TOTAL_SHARDS="$total" GTEST_SHARD_INDEX="$shard")
    name+=" [shard $((shard + 1))/$total]"
  fi
  log=$(mktemp)
  began=$(date +%s)
  if (cd "$(dirname "$exe")" && env "${env[@]}" timeout 1800 "./$(basename "$exe")" >"$log" 2>&1); then
    echo "passed: $name ($(grep -m1 -o '[0-9]* tests* from [0-9]* test suites* ran' "$log")) in $(($(date +%s) - began)) s"
    rm -f "$log"
  else
    cat "$log"; rm -f "$log"
    echo "FAILED: $name"
    return 1
  fi
}
export -f run_one
export build
e2e_dir=$build/rc/src/control/startup
e2e_jobs=$(( jobs >= 4 ? 2 : 1 ))
# listed <unit|e2e>: the runs of one pool, one "<executable> <shard> <shards>"
# a line; the longest first (the sharded ones, then by size), so that the
# parallel runs end together.
listed() {
  local exe n i
  find "$build" -type f -perm -u+x -name '*_test' -printf '%s %p\n' | sort -rn | cut -d' ' -f2- |
    if [[ $1 == e2e ]]; then grep "^$e2e_dir/" | grep -v '/brix_startup_test$' || true
    elif [[ $e2e_in_pool == 1 ]]; then cat
    else grep -v "^$e2e_dir/" || true; find "$e2e_dir" -maxdepth 1 -name brix_startup_test -type f; fi |
    while read -r exe; do
      n=${shards[$(basename "$exe")]:-1}
      for ((i = 0; i < n; i++)); do echo "$n $exe $i $n"; done
    done | sort -s -k1,1rn | cut -d' ' -f2-
}
run_pool() {
  xargs -d '\n' -P"$1" -I{} bash -c 'run_one "$1"' _ {}
}
status=0
# One run more than the cores: several end-to-end runs wait on a peer (a
# python client, a broker, a PLC that writes at wall pace) for much of their
# time, and the simulated-time runs only slow down beside them.
listed unit | run_pool "$((jobs + 1))" || status=1
if [[ $e2e_in_pool == 1 ]]; then
  phase_done "tests (all)"
else
  phase_done "unit tests"
  listed e2e | run_pool "$e2e_jobs" || status=1
  phase_done "end-to-end tests"
fi
[[ $status == 0 ]] || { summary; echo "test: failures above"; exit 1; }

if [[ $fuzz == ON ]]; then
  BRIX_FUZZ_BUILD=$build "$root/scripts/fuzz.sh"
  phase_done fuzz
fi
summary
echo "test: all passed in $(( $(date +%s) - start )) s"
