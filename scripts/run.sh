#!/usr/bin/env bash
# Installs what is missing, builds, and starts the controller on the simulated
# bus with the home directory ./home (created from rc/home-template on first run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIX_BENCHMARKS=OFF
home=${BRIX_HOME:-$root/home}
if [[ ! -d $home ]]; then
  mkdir -p "$home"
  cp -a "$root/rc/home-template/." "$home/"
  echo "run: created home directory $home (simulation)"
fi
echo "run: logs go to $home/logs"
exec "$root/build/release/rc/app/brixcore" "$home"
