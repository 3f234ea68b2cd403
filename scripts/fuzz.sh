#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang in build/fuzz (configured as the
# sanitized test build is; the parsers' libraries and the harnesses are
# optimised there, fuzz/CMakeLists.txt) and runs each for a short while on a
# copy of its seed corpus (the repository is never written).
# Fails on any crash, leak, timeout or sanitizer report; the input that did it
# is kept in build/fuzz/findings/<harness>/. FUZZ_SECONDS sets the time per
# harness (default 10), BRIX_FUZZ_BUILD the build folder (one that is already
# configured with the harnesses, such as the sanitized test build, is used as
# it is).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${BRIX_FUZZ_BUILD:-$root/build/fuzz}
seconds=${FUZZ_SECONDS:-10}
harnesses=(task_request documents value_parse json_readers command_split http_path)

if ! grep -qs '^BRIX_FUZZ:BOOL=ON$' "$dir/CMakeCache.txt"; then
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O0" -DBRIX_SANITIZE=ON -DBRIX_FUZZ=ON \
    -DBRIX_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$dir" --target "${harnesses[@]/#/fuzz_}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1
failed=0
for h in "${harnesses[@]}"; do
  mkdir -p "$work/$h/corpus" "$work/$h/findings"
  cp "$root/fuzz/corpus/$h/"* "$work/$h/corpus/"
  if (cd "$work/$h" && "$dir/fuzz/fuzz_$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/$h/findings/" corpus >log 2>&1); then
    echo "passed: fuzz_$h ($(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$work/$h/log" || echo 'runs unknown');" \
      "$(grep -o 'average_exec_per_sec: *[0-9]*' "$work/$h/log" | grep -o '[0-9]*$' || echo '?') per second)"
  else
    tail -n 80 "$work/$h/log"
    mkdir -p "$dir/findings/$h"
    cp "$work/$h/findings/"* "$dir/findings/$h/" 2>/dev/null || true
    echo "FAILED: fuzz_$h (input kept in $dir/findings/$h)"
    failed=1
  fi
done
exit "$failed"
