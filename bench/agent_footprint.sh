#!/usr/bin/env bash
# Footprint of the idle agent on Linux: CPU time and resident memory over a
# measured span, with a busy process table (about PROCESSES processes) and no
# AI tool running, at the default 2 s poll and 5 s summary refresh.
#
#   bash bench/agent_footprint.sh [AGENT] [SECONDS] [PROCESSES]
#
# AGENT defaults to the release build (build/bin/tavrolin), SECONDS to 120,
# PROCESSES to 500. The agent runs with a temporary home and a free port; the
# stand-in processes and the agent are ended afterwards. Prints one line per
# figure; the exit status is the agent's after SIGTERM.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
agent=${1:-$root/build/bin/tavrolin}
seconds=${2:-120}
processes=${3:-500}
[ -x "$agent" ] || { echo "no agent at $agent (build the linux-release preset)" >&2; exit 2; }

tmp=$(mktemp -d)
fillers=()
agent_pid=
cleanup() {
  [ -n "$agent_pid" ] && kill -TERM "$agent_pid" 2>/dev/null || true
  for p in "${fillers[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

count_processes() { local all=(/proc/[0-9]*); echo "${#all[@]}"; }

# Fill the process table up to the wanted size with idle stand-ins.
have=$(count_processes)
for ((i = have; i < processes; i++)); do
  sleep $((seconds + 600)) &
  fillers+=($!)
done

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
HOME="$tmp" TAVROLIN_DASHBOARD_PORT="$port" "$agent" >/dev/null 2>&1 &
agent_pid=$!

ticks() {  # utime + stime of the agent, in clock ticks (fields after the last ")")
  sed 's/.*) //' "/proc/$agent_pid/stat" | awk '{print $12 + $13}'
}
status_kb() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$agent_pid/status"; }

sleep 5  # start-up and the first reconcile are not part of the idle figure
t0=$(ticks)
s0=$(date +%s.%N)
sleep "$seconds"
t1=$(ticks)
s1=$(date +%s.%N)
# CPU time by thread over the whole run (start-up included), in clock ticks.
per_thread=$(for t in /proc/$agent_pid/task/*; do
  printf '%s=%s ' "$(cat "$t/comm")" "$(sed 's/.*) //' "$t/stat" | awk '{print $12 + $13}')"
done)
rss=$(status_kb VmRSS)
hwm=$(status_kb VmHWM)
threads=$(status_kb Threads)
procs_seen=$(count_processes)

kill -TERM "$agent_pid"
set +e
wait "$agent_pid"
code=$?
set -e
agent_pid=

hz=$(getconf CLK_TCK)
awk -v t="$((t1 - t0))" -v hz="$hz" -v s0="$s0" -v s1="$s1" -v rss="$rss" -v hwm="$hwm" \
    -v th="$threads" -v n="$procs_seen" -v code="$code" -v pt="$per_thread" 'BEGIN {
  wall = s1 - s0; cpu = t / hz
  printf "processes on the machine: %d\n", n
  printf "measured span: %.1f s\n", wall
  printf "agent CPU time: %.2f s (%.3f%% of one core)\n", cpu, 100 * cpu / wall
  printf "agent resident memory: %.1f MB (peak %.1f MB), %d threads\n", rss / 1024, hwm / 1024, th
  printf "CPU ticks by thread since start: %s\n", pt
  printf "exit status after SIGTERM: %d\n", code
}'
exit "$code"
