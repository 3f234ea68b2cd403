#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: once optimised, then
# once more under AddressSanitizer and UndefinedBehaviorSanitizer.
# BRIX_SKIP_SANITIZE=1 skips the second pass.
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
  "$root/scripts/build.sh" "$root/build/sanitize" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DBRIX_SANITIZE=ON -DBRIX_BENCHMARKS=OFF
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build/sanitize" --output-on-failure -j"$jobs" --timeout 900
fi
echo "test: all passed in $(( $(date +%s) - start )) s"
