#!/usr/bin/env bash
# Installs what is missing, builds the controller (only its program, in its
# own build folder build/run, apart from the test builds) and starts it on
# the simulated bus with the home directory ./home (created from
# rc/home-template on first run; documents added to the template later are
# copied into an existing home). BRIX_HOME names another home directory.
# Once the controller serves, one line on the terminal says so and gives the
# first command to try.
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
# The command port the first command goes to: the home's "remote_ports"
# setting when it names one, else 2000.
port=$(grep -o '"command"[[:space:]]*:[[:space:]]*[0-9]*' "$home/util/system.json" 2>/dev/null | grep -o '[0-9]*$' || true)
echo "run: logs go to $home/logs; stop with Ctrl-C"
# exec: the controller keeps this script's pid (Ctrl-C and kill reach it
# directly); its output goes through run-ready.sh, which adds the ready hint.
exec "$dir/rc/app/brixcore" "$home" > >("$root/scripts/run-ready.sh" "${port:-2000}")
