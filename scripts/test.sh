#!/usr/bin/env bash
# Installs what is missing, builds every library and test once with clang
# under AddressSanitizer and UndefinedBehaviorSanitizer, runs every test
# executable, then each parser's fuzz harness for a few seconds, and prints
# the time of each phase and the total.
# One sanitized build instead of an optimised build plus a sanitized one:
# the tests are the same, every one of them runs where the sanitizers watch
# it. The libraries are optimised (-O1, which keeps every sanitizer report):
# the tests spend their time in library code, and the end-to-end tests'
# controllers, which run as fast as the machine can, take a quarter of the
# time they take unoptimised; those the tests spend little time in are not
# (BRIX_UNOPTIMISED_LIBRARIES in CMakeLists.txt). The tests' own code is unoptimised (-O0) and
# has no debug information: compiling it costs more than running it. The
# fuzz harnesses are optimised too, so that their few seconds try many
# inputs. scripts/run.sh builds the optimised controller (and the
# benchmarks); ctest works in any build folder for single tests.
# FUZZ_SECONDS sets the time per harness; BRIX_SKIP_FUZZ=1 skips the fuzz run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
start=$(date +%s)
build=$root/build/test

phases=()
phase_start=$start
# child_cpu: the CPU seconds (user and system) that this shell's finished
# children have taken so far; on a shared machine the CPU a phase takes says
# more about its cost than its wall time.
# (`times` in this shell: a command substitution's subshell would count only
# its own children.) Sets child_cpu_s.
cpu_file=$(mktemp)
trap 'rm -f "$cpu_file"' EXIT
child_cpu() {
  times >"$cpu_file"
  child_cpu_s=$(awk 'END { for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); cpu += p[1] * 60 + p[2] } printf "%d", cpu }' "$cpu_file")
}
phase_cpu=0
# phase_done <name>: prints the time and CPU since the last phase ended and
# keeps them for the summary.
phase_done() {
  local now cpu
  now=$(date +%s)
  child_cpu
  cpu=$child_cpu_s
  phases+=("$(printf '%-24s %5d s  (CPU %5d s)' "$1" $((now - phase_start)) $((cpu - phase_cpu)))")
  echo "time: $1 $((now - phase_start)) s, CPU $((cpu - phase_cpu)) s"
  phase_start=$now
  phase_cpu=$cpu
}
summary() {
  echo "test: time per phase"
  printf '  %s\n' "${phases[@]}"
  child_cpu
  printf '  %-24s %5d s  (CPU %5d s)\n' total $(($(date +%s) - start)) "$child_cpu_s"
}

"$root/scripts/setup.sh"
phase_done setup

fuzz=ON
[[ ${BRIX_SKIP_FUZZ:-0} == 1 ]] && fuzz=OFF
"$root/scripts/build.sh" "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O0" -DBRIX_SANITIZE=ON -DBRIX_FUZZ=$fuzz \
  -DBRIX_BENCHMARKS=OFF -DBRIX_TEST_DEBUG_INFO=OFF -DBRIX_LIBRARY_OPTIMISE=-O1 -DBRIX_UNITY_BATCH=8
phase_done configure+build

# The end-to-end executables (rc/src/control/startup: each runs a whole
# controller on the simulated bus) live in simulated time, as fast as the
# machine can: a busy machine only slows them down, so they run in the
# general pool like every other test. 0 runs them after the others, two at a
# time (one below four cores), should a controller ever depend on wall time
# again.
e2e_in_pool=1

# Executables whose whole run takes more than about two minutes under the
# sanitizers are run in shards (GoogleTest's own: shard i of n runs every
# n-th test, so every test still runs exactly once), so that the parallel
# runs end together on two cores. Counts from measured run times (whole runs
# of about 12 and 10 minutes beside a loaded machine's other work); each
# run's line gives its time.
# An end-to-end group that shares one controller among its cases is
# sharded the same way under its run's name (e2e/<group>): each shard starts
# a controller of its own, as ctest does for every case.
declare -A shards=(
  [brix_rtl_test]=8
  [brix_motion_test]=6
  [e2e/web_peers]=2
  [e2e/rpc_end_to_end]=2
  [e2e/srci_end_to_end]=2
)
# The end-to-end tests are one executable (brix_end_to_end_test, and the
# few that need one of their own) whose groups, one per source file, each
# run in a process of their own: the stop each controller ends with is
# process-wide and final. The build writes the groups (name, executable,
# time-out, per case, filter); a group whose cases each start a controller
# of their own runs one process per case, as ctest runs them.
e2e_dir=$build/rc/src/control/startup
groups_file=$e2e_dir/end_to_end_groups.txt
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$root/testsupport/ubsan.supp
# run_one "<executable> <shard> <shards> <filter> <name>": one run, or one
# shard of it, of the tests the filter passes ("-": all). A sanitized
# process start costs more than most tests, so everything else runs whole;
# this also shows the tests do not lean on a fresh process. The time-out
# catches a hung run only.
run_one() {
  local exe shard total filter name log began took cpu sim env=() args=()
  read -r exe shard total filter name <<<"$1"
  if ((total > 1)); then
    env=(GTEST_TOTAL_SHARDS="$total" GTEST_SHARD_INDEX="$shard")
  fi
  [[ $filter != - ]] && args=(--gtest_filter="$filter")
  log=$(mktemp)
  began=$(date +%s)
  if (cd "$(dirname "$exe")" && env "${env[@]}" timeout 1800 "./$(basename "$exe")" "${args[@]}" >"$log" 2>&1); then
    took=$(($(date +%s) - began))
    # This run's own shell started only this run: its children's CPU is the run's.
    times >"$log.cpu"
    cpu=$(awk 'END { for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); cpu += p[1] * 60 + p[2] } printf "%d", cpu }' "$log.cpu")
    printf '%s\t%s\n' "$name" "$took" >>"$run_times.new"
    ((total > 1)) && name+=" [shard $((shard + 1))/$total]"
    # An end-to-end run's controller clock (the last controller's): a run
    # that simulates many more seconds than it takes on the wall while it
    # waits for a peer spends its CPU on idle ticks.
    sim=$(grep -o 'simulated [0-9.]* s in [0-9.]* s wall' "$log" | tail -n 1 || true)
    echo "passed: $name ($(grep -m1 -o '[0-9]* tests* from [0-9]* test suites* ran' "$log")) in $took s, CPU $cpu s${sim:+, $sim}"
    rm -f "$log" "$log.cpu"
  else
    ((total > 1)) && name+=" [shard $((shard + 1))/$total]"
    cat "$log"; rm -f "$log"
    echo "FAILED: $name"
    return 1
  fi
}
export -f run_one
# The seconds each run took, per run name (the longest shard of a sharded
# one), from the last test run in this build folder: the order of the next.
run_times=$build/run_times.txt
export build run_times
e2e_jobs=$(( jobs >= 4 ? 2 : 1 ))
# suite_cases <listing> <filter>: how many cases of the listing
# (--gtest_list_tests) the filter's suites hold.
suite_cases() {
  awk -v filter="$2" 'BEGIN { n = split(filter, f, ":"); for (i = 1; i <= n; i++) { sub(/\.\*$/, "", f[i]); want[f[i]] = 1 } }
    /^[^ ]/ { suite = $1; sub(/\.$/, "", suite); next }
    /^  / { if (suite in want) count++ }
    END { print count + 0 }' <<<"$1"
}
# e2e_runs: one line per run of the end-to-end groups, the longest time-outs
# first; fails when a case of the shared executable belongs to no group.
e2e_runs() {
  local name target timeout per filter exe listing count i total=0 all
  [[ -f $groups_file ]] || { echo "test: $groups_file missing" >&2; return 1; }
  listing=$(cd "$e2e_dir" && ./brix_end_to_end_test --gtest_list_tests)
  sort -k3,3rn "$groups_file" | while read -r name target timeout per filter; do
    exe=$e2e_dir/$target
    if [[ $per == 1 ]]; then
      if [[ $target == brix_end_to_end_test ]]; then count=$(suite_cases "$listing" "$filter")
      else count=$(suite_cases "$(cd "$e2e_dir" && "./$target" --gtest_list_tests)" "$filter"); fi
      for ((i = 0; i < count; i++)); do echo "$exe $i $count $filter e2e/$name"; done
    else
      count=${shards[e2e/$name]:-1}
      for ((i = 0; i < count; i++)); do echo "$exe $i $count $filter e2e/$name"; done
    fi
  done
  while read -r name target timeout per filter; do
    [[ $target == brix_end_to_end_test ]] && total=$((total + $(suite_cases "$listing" "$filter")))
  done <"$groups_file"
  all=$(grep -c '^  ' <<<"$listing")
  if ((total != all)); then
    echo "test: the end-to-end groups hold $total of the executable's $all cases" >&2
    return 1
  fi
}
# unit_runs: one line per run of every other test executable, the sharded
# ones first, then by size, so that the parallel runs end together.
unit_runs() {
  local exe n i
  find "$build" -type f -perm -u+x -name '*_test' -printf '%s %p\n' | sort -rn | cut -d' ' -f2- |
    grep -v -x -F -f <(awk -v d="$e2e_dir" '{print d "/" $2}' "$groups_file" | sort -u) |
    while read -r exe; do
      n=${shards[$(basename "$exe")]:-1}
      for ((i = 0; i < n; i++)); do echo "$n $exe $i $n - ${exe#"$build"/}"; done
    done | sort -s -k1,1rn | cut -d' ' -f2-
}
# The runs that take longest start first, end-to-end and unit runs alike,
# so that none of them starts late and leaves the other cores idle at the
# end: by the seconds each took in the last run in this build folder, and
# where there was none (a fresh build, a new run) by the table below:
# seconds per run (the longest shard or case where split) of a whole run on
# two cores of a loaded machine; only their order counts. Every other run follows in
# its pool's order.
declare -A long_runs=(
  [e2e/profinet_wire]=256
  [e2e/connection_slots]=139
  [e2e/ethernet_ip_wire]=131
  [e2e/rpc_end_to_end]=170
  [rc/src/control/channels/profinet/brix_profinet_test]=160
  [rc/src/control/task/brix_task_test]=97
  [e2e/cross_channel_ops]=81
  [e2e/web_peers]=190
  [rc/src/control/channels/remote/brix_remote_test]=75
  [rc/src/control/startup/brix_startup_test]=60
  [e2e/shutdown_program]=55
  [e2e/srci_end_to_end]=126
  [e2e/blended_motion]=42
  [e2e/cross_channel]=41
  [e2e/remote_port]=38
  [e2e/force_sensor_end_to_end]=38
  [rc/src/control/filesystem/brix_filesystem_test]=33
  [libs/busdevice/brix_busdevice_test]=32
  [libs/tpl/brix_tpl_test]=32
  [e2e/script_bounds]=30
  [e2e/confined_folders]=28
  [e2e/web_socket]=27
  [rc/src/control/channels/ethernetip/brix_ethernetip_test]=28
  [rc/src/control/channels/scriptlib/brix_scriptlib_test]=26
  [e2e/startup_end_to_end]=25
  [e2e/task_mix_motion]=25
  [rc/src/control/channels/cloud/brix_cloud_test]=23
  [libs/rtl/brix_rtl_test]=22
  [rc/src/control/channels/rpc/brix_rpc_test]=21
  [e2e/blocking_reasons]=20
  [e2e/move_operations]=35
  [e2e/program_run]=20
  [e2e/cloud_end_to_end]=19
  [e2e/safety_function_motion]=19
)
# longest_first: the run_one lines of stdin, the long runs above first.
longest_first() {
  local line exe shard total filter name seconds
  local -A measured=()
  if [[ -f $run_times ]]; then
    while IFS=$'\t' read -r name seconds; do
      [[ $seconds =~ ^[0-9]+$ ]] && ((seconds >= ${measured[$name]:-0})) && measured[$name]=$seconds
    done <"$run_times"
  fi
  while IFS= read -r line; do
    read -r exe shard total filter name <<<"$line"
    printf '%s\t%s\n' "${measured[$name]:-${long_runs[$name]:-0}}" "$line"
  done | sort -s -t$'\t' -k1,1rn | cut -f2-
}
# listed <unit|e2e|all>: the runs of one pool, one run_one line each.
listed() {
  case $1 in
    unit) unit_runs | longest_first ;;
    e2e) e2e_runs | longest_first ;;
    all) { e2e_runs && unit_runs; } | longest_first ;;
  esac
}
run_pool() {
  xargs -d '\n' -P"$1" -I{} bash -c 'run_one "$1"' _ {}
}
# The tests' homes and scratch folders lie in memory where the machine has
# room for them there: a controller syncs every document it writes, and on a
# disk that other processes (a build beside the tests) write to heavily,
# each sync waits for their data too, minutes of a start-up spent on other
# processes' writes. Removed at the end; a TMPDIR given is kept.
scratch_room_kb=$((4 * 1024 * 1024))
shm_free_kb=$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 { print $4 }' || true)
if [[ -z ${TMPDIR:-} && ${shm_free_kb:-0} =~ ^[0-9]+$ ]] && ((shm_free_kb >= scratch_room_kb)); then
  TMPDIR=$(mktemp -d /dev/shm/brix-tests-XXXXXX)
  export TMPDIR
  trap 'rm -rf "$TMPDIR" "$cpu_file"' EXIT
  echo "test: scratch folders in $TMPDIR"
fi
status=0
# More runs than cores: several end-to-end runs wait on a peer (a python
# client, a broker, a PLC that writes at wall pace) for much of their time,
# and the simulated-time runs only slow down beside them. On a small
# machine that waiting leaves a core in four idle with one run more than the
# cores, so there it runs twice the cores and one more (on two cores the
# phase ends a fifth sooner); on a larger one the cores stay full with one
# more. The wall-paced peers are built for that load: the PROFINET peers
# let the kernel drop the RT frames they do not wait for and take frame
# times from the kernel, and the harnesses read their peers' logs on from
# where they stopped instead of whole on every poll.
runs=$(mktemp)
rm -f "$run_times.new"
if [[ $e2e_in_pool == 1 ]]; then listed all >"$runs"; else listed unit >"$runs"; fi || status=1
run_pool "$(( jobs <= 4 ? 2 * jobs + 1 : jobs + 1 ))" <"$runs" || status=1
if [[ $e2e_in_pool == 1 ]]; then
  phase_done "tests (all)"
else
  phase_done "unit tests"
  listed e2e >"$runs" || status=1
  run_pool "$e2e_jobs" <"$runs" || status=1
  phase_done "end-to-end tests"
fi
rm -f "$runs"
# This run's times replace the last run's; a run that failed keeps its last.
if [[ -f $run_times.new ]]; then
  awk -F'\t' 'FNR == NR { now[$1] = 1; print; next } !($1 in now)' "$run_times.new" "$run_times" 2>/dev/null \
    >"$run_times.merged" || cp "$run_times.new" "$run_times.merged"
  mv "$run_times.merged" "$run_times"
  rm -f "$run_times.new"
fi
# No test may write into the source tree (a document that saves back to the
# template it was read from would change every later controller's home).
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1 &&
   [[ -n $(git -C "$root" status --porcelain -- rc/home-template) ]]; then
  git -C "$root" status --short -- rc/home-template
  echo "test: the tests changed the home template above"
  status=1
fi
[[ $status == 0 ]] || { summary; echo "test: failures above"; exit 1; }

if [[ $fuzz == ON ]]; then
  BRIX_FUZZ_BUILD=$build "$root/scripts/fuzz.sh"
  phase_done fuzz
fi
summary
echo "test: all passed in $(( $(date +%s) - start )) s"
