#!/usr/bin/env bash
# Installs what is missing, builds every library and test once with clang
# under AddressSanitizer and UndefinedBehaviorSanitizer, runs every test
# executable whole, then each parser's fuzz harness for a few seconds.
# One sanitized build instead of an optimised build plus a sanitized one:
# the tests are the same, every one of them runs where the sanitizers watch
# it, and a cold build on two cores stays well inside the CI's time. The
# build is unoptimised (-O0): compiling the tests costs far more than
# running them. scripts/run.sh builds the optimised controller (and the
# benchmarks); ctest works in any build folder for single tests.
# FUZZ_SECONDS sets the time per harness; BRIX_SKIP_FUZZ=1 skips the fuzz run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
start=$(date +%s)
build=$root/build/test

"$root/scripts/setup.sh"

fuzz=ON
[[ ${BRIX_SKIP_FUZZ:-0} == 1 ]] && fuzz=OFF
"$root/scripts/build.sh" "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O0" -DBRIX_SANITIZE=ON -DBRIX_FUZZ=$fuzz \
  -DBRIX_BENCHMARKS=OFF

# Each test executable runs whole: a sanitized process start costs more than
# most tests, and this also shows the tests do not lean on a fresh process.
# The longest executables start first so that the parallel runs end together.
# The time-out catches a hung executable only: the planner's tests run for
# about 14 minutes under the sanitizers beside the others on eight cores.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$root/testsupport/ubsan.supp
run_whole() {
  local log
  log=$(mktemp)
  if (cd "$(dirname "$1")" && timeout 1800 "./$(basename "$1")" >"$log" 2>&1); then
    echo "passed: ${1#"$build"/} ($(grep -m1 -o '[0-9]* tests* from [0-9]* test suites* ran' "$log"))"
    rm -f "$log"
  else
    cat "$log"; rm -f "$log"
    echo "FAILED: $1"
    return 1
  fi
}
export -f run_whole
export build
# The end-to-end executables (each runs a whole controller on the simulated
# bus in real time, beside the start-up's own tests) run after the others,
# two at a time (one at a time below four cores): under the sanitizers a
# controller shares its cores badly, and one that misses its cycles fails a
# timing check it would pass alone.
e2e_dir=$build/rc/src/control/startup
e2e_jobs=$(( jobs >= 4 ? 2 : 1 ))
listed() {
  find "$build" -type f -perm -u+x -name '*_test' -printf '%s %p\n' | sort -rn | cut -d' ' -f2- |
    if [[ $1 == e2e ]]; then grep "^$e2e_dir/" | grep -v '/brix_startup_test$'; else
      grep -v "^$e2e_dir/" ; find "$e2e_dir" -maxdepth 1 -name brix_startup_test -type f; fi
}
status=0
listed unit | tr '\n' '\0' | xargs -0 -P"$jobs" -I{} bash -c 'run_whole "$1"' _ {} || status=1
listed e2e | tr '\n' '\0' | xargs -0 -P"$e2e_jobs" -I{} bash -c 'run_whole "$1"' _ {} || status=1
[[ $status == 0 ]] || { echo "test: failures above"; exit 1; }

if [[ $fuzz == ON ]]; then
  BRIX_FUZZ_BUILD=$build "$root/scripts/fuzz.sh"
fi
echo "test: all passed in $(( $(date +%s) - start )) s"
