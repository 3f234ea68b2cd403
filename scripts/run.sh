#!/usr/bin/env bash
# Installs what is missing, builds the controller (only its program, in its
# own build folder build/run, apart from the test builds) and starts it on
# the simulated bus with the home directory ./home (created from
# rc/home-template on first run). BRIX_HOME names another home directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build/run
"$root/scripts/setup.sh"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIX_BENCHMARKS=OFF >/dev/null
cmake --build "$dir" --target brixcore
home=${BRIX_HOME:-$root/home}
if [[ ! -d $home ]]; then
  mkdir -p "$home"
  cp -a "$root/rc/home-template/." "$home/"
  echo "run: created home directory $home (simulation)"
fi
echo "run: logs go to $home/logs; stop with Ctrl-C"
exec "$dir/rc/app/brixcore" "$home"
