#!/usr/bin/env bash
# Passes the controller's standard output through to the terminal and, after
# the controller's ready line ("brixcore: Robot System Ready..."), prints one
# line with the first command to try. scripts/run.sh reads the controller's
# output through it. The argument is the command port (2000 unless the
# home's system settings name another).
#
#   brixcore <home> | scripts/run-ready.sh [command port]
set -uo pipefail
port=${1:-2000}
# Ctrl-C reaches the whole foreground group: the controller's last lines
# still come through while it stops.
trap '' INT
while IFS= read -r line; do
  printf '%s\n' "$line"
  case $line in
    "brixcore: Robot System Ready"*)
      printf 'run: ready; try from another terminal: printf poweron | nc -N 127.0.0.1 %s\n' "$port"
      ;;
  esac
done
