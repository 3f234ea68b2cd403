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
harnesses=(task_request documents archive_import value_parse json_readers command_split http_path pnio_dcp pnio_rpc pnio_rt enip_encap enip_forward_open enip_cip srci_server modbus_kit recipe_frames)

if ! grep -qs '^BRIX_FUZZ:BOOL=ON$' "$dir/CMakeCache.txt"; then
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O0" -DBRIX_SANITIZE=ON -DBRIX_FUZZ=ON \
    -DBRIX_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$dir" --target "${harnesses[@]/#/fuzz_}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1
# fuzz_one <harness>: one harness's run on a copy of its corpus; its lines go
# to $work/<harness>/result, so that harnesses run side by side print whole.
fuzz_one() {
  local h=$1
  mkdir -p "$work/$h/corpus" "$work/$h/findings"
  cp "$root/fuzz/corpus/$h/"* "$work/$h/corpus/"
  if (cd "$work/$h" && "$dir/fuzz/fuzz_$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/$h/findings/" corpus >log 2>&1); then
    echo "passed: fuzz_$h ($(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$work/$h/log" || echo 'runs unknown');" \
      "$(grep -o 'average_exec_per_sec: *[0-9]*' "$work/$h/log" | grep -o '[0-9]*$' || echo '?') per second)" \
      >"$work/$h/result"
  else
    mkdir -p "$dir/findings/$h"
    cp "$work/$h/findings/"* "$dir/findings/$h/" 2>/dev/null || true
    { tail -n 80 "$work/$h/log"; echo "FAILED: fuzz_$h (input kept in $dir/findings/$h)"; } >"$work/$h/result"
    return 1
  fi
}
export -f fuzz_one
export root dir seconds work
# Each harness is one single-threaded process: as many run at once as the
# machine has cores, each for its whole time.
failed=0
printf '%s\n' "${harnesses[@]}" | xargs -P"$(nproc)" -I{} bash -c 'fuzz_one "$1"' _ {} || failed=1
for h in "${harnesses[@]}"; do cat "$work/$h/result" 2>/dev/null || { echo "FAILED: fuzz_$h (no result)"; failed=1; }; done
exit "$failed"
