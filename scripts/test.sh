#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: once optimised, then
# once more under AddressSanitizer and UndefinedBehaviorSanitizer.
# The sanitized pass builds and runs the test executables of the code where
# these sanitizers find faults: parsers, documents, rings and threads, tasks,
# the start-up. BRIX_FULL_SANITIZE=1 runs every test executable there (the
# fixed-size numeric libraries too); BRIX_SKIP_SANITIZE=1 skips the pass.
# The sanitized build is clang's, so that the same build also gives every
# parser's fuzz harness, which runs last for a few seconds (scripts/fuzz.sh;
# FUZZ_SECONDS per harness, BRIX_SKIP_FUZZ=1 skips it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
start=$(date +%s)

"$root/scripts/setup.sh"

# Line tables only (-g1): enough for sanitizer and crash traces, and a
# noticeably faster cold build than full debug information.
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
ctest --test-dir "$root/build/release" --output-on-failure -j"$jobs" --timeout 600

if [[ ${BRIX_SKIP_SANITIZE:-0} != 1 ]]; then
  sanitized=(brix_common_test brix_mbl_test brix_logrt_test brix_rtt_test brix_base_test
             brix_filesystem_test brix_task_test brix_script_test brix_startup_test)
  fuzzers=()
  [[ ${BRIX_SKIP_FUZZ:-0} == 1 ]] || fuzzers=(fuzz_task_request fuzz_documents fuzz_value_parse)
  cmake -S "$root" -B "$root/build/sanitize" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DBRIX_SANITIZE=ON -DBRIX_FUZZ=ON \
    -DBRIX_BENCHMARKS=OFF >/dev/null
  if [[ ${BRIX_FULL_SANITIZE:-0} == 1 ]]; then
    cmake --build "$root/build/sanitize"
  else
    cmake --build "$root/build/sanitize" --target "${sanitized[@]}" "${fuzzers[@]}"
  fi
  # Each test executable runs whole here: the optimised pass above already
  # ran every test in its own process, and a sanitized process start costs
  # more than most tests. This also shows the tests do not lean on a fresh
  # process.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$root/testsupport/ubsan.supp
  run_whole() {
    local log
    log=$(mktemp)
    if (cd "$(dirname "$1")" && timeout 900 "./$(basename "$1")" >"$log" 2>&1); then
      echo "passed: $1 ($(grep -m1 -o '[0-9]* tests* from [0-9]* test suites* ran' "$log"))"
      rm -f "$log"
    else
      cat "$log"; rm -f "$log"
      echo "FAILED: $1"
      return 1
    fi
  }
  export -f run_whole
  if [[ ${BRIX_FULL_SANITIZE:-0} == 1 ]]; then names=(-name '*_test'); else
    names=(-false); for t in "${sanitized[@]}"; do names+=(-o -name "$t"); done
  fi
  find "$root/build/sanitize" -type f -perm -u+x \( "${names[@]}" \) -print0 |
    xargs -0 -P"$jobs" -I{} bash -c 'run_whole "$1"' _ {}
fi
if [[ ${BRIX_SKIP_FUZZ:-0} != 1 ]]; then
  if [[ ${BRIX_SKIP_SANITIZE:-0} != 1 ]]; then export BRIX_FUZZ_BUILD=$root/build/sanitize; fi
  "$root/scripts/fuzz.sh"
fi
echo "test: all passed in $(( $(date +%s) - start )) s"
