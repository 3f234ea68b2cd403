#!/usr/bin/env bash
# Installs what is missing, builds the controller (only its program, in its
# own build folder build/run, apart from the test builds) and starts it on
# the simulated bus with the home directory ./home (created from
# rc/home-template on first run; documents added to the template later are
# copied into an existing home). BRIX_HOME names another home directory.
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
else
  # A home made by an earlier build lacks the documents added since; the
  # start-up refuses a home without them. Existing files are never touched.
  cp -a -n "$root/rc/home-template/." "$home/"
fi
echo "run: logs go to $home/logs; stop with Ctrl-C"
exec "$dir/rc/app/brixcore" "$home"
