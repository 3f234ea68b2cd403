#!/usr/bin/env bash
# Measures the idle controller's wake-ups and CPU: starts brixcore (in
# simulation, at the factor its home sets: 1 for the template) on a
# temporary copy of rc/home-template, waits for its ready line, then
#   1. samples every thread for IDLE_SECONDS (default 20): wake-ups a second
#      (voluntary + involuntary context switches) and CPU (% of one core),
#      printed per thread and in total;
#   2. unless IDLE_PATTERN=0, runs scripts/idle_pattern.cpp beside it for
#      another IDLE_SECONDS, one sleeping thread per controller thread at
#      the rate measured in 1, and samples both over the same seconds: the
#      controller's CPU against the bare cost of its wake-up pattern.
#      IDLE_PATTERN=1 (the default) wakes each thread by a timer of its own;
#      IDLE_PATTERN=driven lets one thread sleep every 4 ms and post the
#      others' semaphores, in the place of "UNIT_CLOCK", as the simulated
#      clock wakes the controller's waits; IDLE_PATTERN=both runs one after
#      the other;
# then stops the controller (SIGTERM) and removes the copy.
# Both programs run on the CPUs IDLE_CPUS (default 0,1; empty: anywhere).
# The controller comes from BRIX_RUN_BUILD (default build/run, a
# RelWithDebInfo tree, configured and built here when brixcore is missing).
#
#   scripts/idle_wakeups.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${BRIX_RUN_BUILD:-$root/build/run}
seconds=${IDLE_SECONDS:-20}
cpus=${IDLE_CPUS-0,1}
pattern=${IDLE_PATTERN:-1}
bin=$dir/rc/app/brixcore

if [[ ! -x $bin ]]; then
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIX_BENCHMARKS=OFF >/dev/null
  cmake --build "$dir" --target brixcore -- -j3
fi

work=$(mktemp -d)
pid=
pattern_pid=
cleanup() {
  [[ -n $pattern_pid ]] && kill "$pattern_pid" 2>/dev/null || true
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && { echo "idle_wakeups: the controller did not stop within 30 s" >&2; kill -KILL "$pid"; }
  fi
  rm -rf "$work"
}
trap cleanup EXIT

pin=()
[[ -n $cpus ]] && pin=(taskset -c "$cpus")
# Ports of its own, drawn as the tests draw them (testsupport/TestPorts.h):
# below the ephemeral range, free when bound, and claimed by a lock on
# /tmp/brix-test-ports/<port> held on a descriptor of this shell until it
# ends, so that no other controller on the machine, test or script, takes
# the same. The UDP ports 2011 and 9350 are fixed; a controller that finds
# them taken reports it and runs on.
draw_port() {
  mkdir -p /tmp/brix-test-ports && chmod 0777 /tmp/brix-test-ports 2>/dev/null || true
  local port fd
  for _ in $(seq 500); do
    port=$((20000 + (RANDOM * 32768 + RANDOM) % 12000))
    exec {fd}<>"/tmp/brix-test-ports/$port" || continue
    if flock -n "$fd" && python3 -c 'import socket, sys
socket.socket().bind(("", int(sys.argv[1])))' "$port" 2>/dev/null; then
      drawn=$port
      return 0
    fi
    exec {fd}>&-
  done
  echo "idle_wakeups: no free port" >&2
  exit 1
}
ports=()
for _ in $(seq 10); do draw_port; ports+=("$drawn"); done

cp -a "$root/rc/home-template/." "$work/home"
python3 - "$work/home/util/system.json" "${ports[@]}" <<'EOF'
import json, sys
path, p = sys.argv[1], [int(x) for x in sys.argv[2:]]
doc = json.load(open(path))
doc["web"] = {"port": p[0], "second_port": p[1], "app_port": p[2], "upload_port": p[3]}
doc["remote_ports"] = {"command": p[4], "feedback": p[5], "capture": p[6], "capture_dev": p[7]}
json.dump(doc, open(path, "w"))
EOF
echo "idle_wakeups: own ports ${ports[*]} (websocket 3, upload, command, status, capture, capture device, RPC, Modbus)"
BRIX_RPC_PORT=${ports[8]} BRIX_MODBUS_PORT=${ports[9]} "${pin[@]}" "$bin" "$work/home" >"$work/controller.log" 2>&1 &
pid=$!
for _ in $(seq 1200); do
  grep -q "Robot System Ready" "$work/controller.log" && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/controller.log" >&2; echo "idle_wakeups: the controller ended" >&2; exit 1; }
  sleep 0.1
done
grep -q "Robot System Ready" "$work/controller.log" || { echo "idle_wakeups: not ready within 120 s" >&2; exit 1; }
sleep 2  # the start-up's last threads settle

# sample <seconds> <label=pid>...: per-thread table of each process over
# the same seconds; the rates of the first process go to $work/rates.
sample() {
  python3 - "$work/rates" "$@" <<'EOF'
import os, sys, time

def snapshot(pid):
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        base = f"/proc/{pid}/task/{tid}"
        try:
            name = open(f"{base}/comm").read().strip()
            switches = 0
            for line in open(f"{base}/status"):
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    switches += int(line.split()[1])
            runtime = int(open(f"{base}/schedstat").read().split()[0])  # ns on a CPU
        except (FileNotFoundError, ProcessLookupError):
            continue
        threads[tid] = (name, switches, runtime)
    return threads

rates_file, seconds, procs = sys.argv[1], float(sys.argv[2]), [a.split("=", 1) for a in sys.argv[3:]]
before = {pid: snapshot(pid) for _, pid in procs}
start = time.monotonic()
time.sleep(seconds)
after = {pid: snapshot(pid) for _, pid in procs}
span = time.monotonic() - start
for n, (label, pid) in enumerate(procs):
    rows = []
    for tid, (name, switches, runtime) in after[pid].items():
        _, s0, r0 = before[pid].get(tid, (name, 0, 0))
        rows.append((name, int(tid), (switches - s0) / span, (runtime - r0) / span / 1e7))
    rows.sort(key=lambda r: (-r[2], r[1]))
    print(f"== {label} (pid {pid}), {span:.1f} s, {len(rows)} threads")
    print(f"{'thread':<18}{'tid':>9}{'wake/s':>10}{'cpu %':>9}")
    quiet = 0
    for name, tid, rate, cpu in rows:
        if rate < 0.05 and cpu < 0.005:
            quiet += 1
            continue
        print(f"{name:<18}{tid:>9}{rate:>10.1f}{cpu:>9.2f}")
    print(f"({quiet} threads neither woke nor ran)")
    print(f"{'total':<27}{sum(r[2] for r in rows):>10.1f}{sum(r[3] for r in rows):>9.2f}")
    if n == 0:
        # Every thread's rate; then the same without the clock's driver,
        # which the driven pattern's own driver stands for.
        driven = list(rows)
        for k, r in enumerate(driven):
            if r[0] == "UNIT_CLOCK":
                del driven[k]
                break
        with open(rates_file, "w") as f:
            f.write(" ".join(f"{r[2]:.2f}" for r in rows) + "\n")
            f.write(" ".join(f"{r[2]:.2f}" for r in driven) + "\n")
print()
EOF
}

echo "idle controller, ${seconds} s, CPUs ${cpus:-any}:"
sample "$seconds" "brixcore=$pid"

side_by_side() {  # <timed|driven>
  local mode=$1 line=1
  local -a flag=() rates=()
  [[ $mode == driven ]] && { flag=(--driven); line=2; }
  read -r -a rates < <(sed -n "${line}p" "$work/rates")
  "${pin[@]}" "$work/idle_pattern" "${flag[@]}" $((seconds + 5)) "${rates[@]}" &
  pattern_pid=$!
  sleep 1
  echo "side by side with the $mode pattern, ${seconds} s, CPUs ${cpus:-any}:"
  sample "$seconds" "brixcore=$pid" "idle_pattern=$pattern_pid" | tee "$work/side"
  python3 - "$work/side" "$mode" <<'EOF'
import sys
totals = [line.split() for line in open(sys.argv[1]) if line.startswith("total")]
if len(totals) == 2:
    c, p = float(totals[0][2]), float(totals[1][2])
    print(f"controller {c:.2f} % of a core, its {sys.argv[2]} pattern {p:.2f} %: ratio {c / p if p > 0 else float('inf'):.2f}")
EOF
  wait "$pattern_pid" 2>/dev/null || true
  pattern_pid=
}

if [[ $pattern != 0 ]]; then
  c++ -O2 -pthread -o "$work/idle_pattern" "$root/scripts/idle_pattern.cpp"
  case $pattern in
    driven) side_by_side driven ;;
    both) side_by_side timed; echo; side_by_side driven ;;
    *) side_by_side timed ;;
  esac
fi
