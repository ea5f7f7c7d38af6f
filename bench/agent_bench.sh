#!/usr/bin/env bash
# The whole-agent benchmark on Linux:
#
#   bash bench/agent_bench.sh [SECONDS]
#
# Builds the agent twice, or brings both builds up to date (build/bench, and
# build/bench-bypass with -DTAVROLIN_BENCH_BYPASS_USAGE_CACHE=ON, the
# usage-answer cache bypassed), generates Claude log trees of 200 MB and 1 GB (kept in $TAVROLIN_BENCH_CORPUS,
# default a folder under /tmp, and reused), and for each tree and build runs
# one scenario of SECONDS measured seconds (default 60, after a warm-up of
# 20 s, or until the open session is 65 s old, since younger ones get no live
# figures):
# one open session whose log grows by one reply every 5 s, the page polling
# /api/sessions every 5 s, 300 other processes (also the 1 GB tree with the
# page closed, and with no open session), and yesterday's document with 50
# rows, asked 20 times in a row. Then the idle agent (no tool,
# no page) against a psutil snapshot loop at the same 2 s cadence. Then the
# 1 GB tree again beside a copy of it whose files were all freshly modified,
# and the first read of its history on four cores (TAVROLIN_BENCH_HISTORY_CORES,
# default 2-5) with a month's range document beside ccusage's daily report
# (bench/history_bench.py). Each run is
# in a private process namespace (unshare) where one can be made, so that the
# process table holds the stand-ins and nothing else. Prints the tables of
# docs/PERFORMANCE.md.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
processes=300
corpus=${TAVROLIN_BENCH_CORPUS:-/tmp/tavrolin-bench-corpus}
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3

build() {  # build folder, extra CMake options; an existing build is brought up to date
  local dir=$1
  shift
  cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVROLIN_BUILD_TESTS=OFF "$@" >/dev/null
  cmake --build "$root/$dir" -j 6 --target tavrolin >/dev/null
}
build build/bench -DTAVROLIN_BUILD_BENCH=ON
build build/bench-bypass -DTAVROLIN_BENCH_BYPASS_USAGE_CACHE=ON

# A private process namespace where the kernel allows one to an unprivileged user.
ns=()
if unshare --user --map-root-user --pid --fork --mount-proc true 2>/dev/null; then
  ns=(unshare --user --map-root-user --pid --fork --mount-proc)
else
  echo "note: no private process namespace here; the runs share the machine's process table" >&2
fi
run() { "${ns[@]}" "$py" "$root/bench/agent_bench.py" "$@"; }

for size in 200 1024; do
  if [ ! -d "$corpus/$size/.claude" ]; then
    mkdir -p "$corpus/$size"
    echo "generating the ${size} MB corpus in $corpus/$size" >&2
    "$py" "$root/bench/make_claude_corpus.py" "$corpus/$size" "$size" >&2
  fi
done

field() { "$py" -c 'import json,sys; d=json.loads(sys.argv[1]); v=d.get(sys.argv[2]); print("-" if v is None else v)' "$1" "$2"; }
row() {  # label, result
  printf '| %s | %s%% (own %s%%) | %s a minute (%s Claude, %s Codex) | %s ms (%s) | %s MB | %s MB (all at once %s MB) |\n' "$1" \
    "$(field "$2" cpu_percent)" "$(field "$2" own_cpu_percent)" "$(field "$2" runs_per_minute)" \
    "$(field "$2" claude_runs_per_minute)" "$(field "$2" codex_runs_per_minute)" \
    "$(field "$2" latency_median_ms)" "$(field "$2" latency_p95_ms)" "$(field "$2" agent_peak_mb)" \
    "$(field "$2" largest_child_mb)" "$(field "$2" children_together_mb)"
}

for build_dir in build/bench build/bench-bypass; do
  if [ "$build_dir" = build/bench ]; then echo "## with the cache"; else echo "## cache bypassed"; fi
  echo "| corpus | agent CPU incl. children | usage-tool runs | day document median (p95) | agent peak | largest child |"
  echo "|---|---|---|---|---|---|"
  for size in 200 1024; do
    label="${size} MB, page open"
    [ "$size" = 1024 ] && label="1 GB, page open"
    r=$(run scenario "$root/$build_dir/bin/tavrolin" "$corpus/$size" "$seconds" "$processes" 1 1)
    row "$label" "$r"
  done
  r=$(run scenario "$root/$build_dir/bin/tavrolin" "$corpus/1024" "$seconds" "$processes" 1 0)
  row "1 GB, tray only" "$r"
  r=$(run scenario "$root/$build_dir/bin/tavrolin" "$corpus/1024" "$seconds" "$processes" 0 1)
  row "1 GB, no open session, page open" "$r"
  r=$(run past-day "$root/$build_dir/bin/tavrolin" "$corpus/1024" 20 "$processes")
  printf '\npast day, 50 rows, 1 GB, requests one after another: %s ms of CPU a request (children included), %s ms (%s)\n' \
    "$(field "$r" cpu_ms_per_request)" "$(field "$r" latency_median_ms)" "$(field "$r" latency_p95_ms)"
  echo
done

# The live figures over ten minutes: usage-tool runs per 10 minutes with one
# open session and the page polling (at least 600 measured seconds), the
# history read before (its first read is measured on its own).
long=$(( seconds > 600 ? seconds : 600 ))
echo "## 1 GB, page open, ${long} s measured"
echo "| build | agent CPU incl. children | usage-tool runs per 10 minutes | day document median (p95) | agent peak |"
echo "|---|---|---|---|---|"
r=$(run scenario "$root/build/bench/bin/tavrolin" "$corpus/1024" "$long" "$processes" 1 1)
printf '| with the cache | %s%% (own %s%%) | %s | %s ms (%s) | %s MB |\n\n' "$(field "$r" cpu_percent)" \
  "$(field "$r" own_cpu_percent)" "$(field "$r" runs_per_10_minutes)" "$(field "$r" latency_median_ms)" \
  "$(field "$r" latency_p95_ms)" "$(field "$r" agent_peak_mb)"

echo "## idle at the 2 s poll, $processes processes"
r=$(run idle "$root/build/bench/bin/tavrolin" "$seconds" "$processes")
echo "agent: $(field "$r" cpu_percent)% of one core, resident $(field "$r" rss_mb) MB ($(field "$r" processes) processes)"
if "$py" -c 'import psutil' 2>/dev/null; then
  r=$(run psutil-loop "$seconds" "$processes")
  echo "psutil snapshot loop: $(field "$r" cpu_percent)% of one core ($(field "$r" processes) processes)"
else
  echo "psutil snapshot loop: skipped (python3-psutil is not installed)"
fi

# Every file freshly modified (a restored backup, a synced folder, a copied
# home): a copy of the 1 GB tree, touched again before its run, beside the
# tree as written, one after the other.
fresh="$corpus/1024-fresh"
[ -d "$fresh/.claude" ] || cp -r "$corpus/1024" "$fresh"
echo
echo "## the same tree with every file freshly modified"
echo "| corpus | agent CPU incl. children | usage-tool runs | day document median (p95) | agent peak | largest child |"
echo "|---|---|---|---|---|---|"
r=$(run scenario "$root/build/bench/bin/tavrolin" "$corpus/1024" "$seconds" "$processes" 1 1)
row "1 GB as written, page open" "$r"
find "$fresh" -type f -exec touch {} +
r=$(run scenario "$root/build/bench/bin/tavrolin" "$fresh" "$seconds" "$processes" 1 1)
row "1 GB, every file freshly modified, page open" "$r"

# The first read of the 1 GB tree's history on four cores (the agent, its
# children and the tool inherit them), the day document asked every second
# meanwhile; then a month's range document beside ccusage's daily report. Not
# in the namespace: the reading thread is given the normal priority back from
# outside (TAVROLIN_BENCH_HISTORY_PRIORITY=lowest leaves it at the lowest,
# whose wall time on a busy machine is the machine's load).
cores=${TAVROLIN_BENCH_HISTORY_CORES:-2-5}
ccusage=$(ls "$root"/packaging/vendor/node_modules/@ccusage/*/bin/ccusage | head -n 1)
echo
echo "## the first read of the history, 1 GB, on cores $cores"
r=$(TAVROLIN_BENCH_HISTORY_PRIORITY=${TAVROLIN_BENCH_HISTORY_PRIORITY:-normal} taskset -c "$cores" "$py" \
  "$root/bench/history_bench.py" first-read "$root/build/bench/bin/tavrolin" "$corpus/1024" "$ccusage")
echo "read (thread at the $(field "$r" history_priority) priority): $(field "$r" wall_seconds) s wall, agent $(field "$r" agent_cpu_seconds) s CPU, children $(field "$r" children_cpu_seconds) s CPU ($(field "$r" children_seen) children), $(field "$r" conversations) conversations, $(field "$r" ledger_records) ledger records"
echo "memory: agent and children together at most $(field "$r" together_peak_mb) MB; agent peak $(field "$r" agent_peak_mb) MB, largest child $(field "$r" largest_child_mb) MB"
echo "day document while it reads: $(field "$r" day_document_median_ms) ms ($(field "$r" day_document_p95_ms)), $(field "$r" day_document_requests) requests; after it: $(field "$r" day_document_after_median_ms) ms ($(field "$r" day_document_after_p95_ms))"
echo "a month's range document, warm: $(field "$r" range_month_median_ms) ms ($(field "$r" range_month_p95_ms)); ccusage claude daily over the same days: $(field "$r" ccusage_daily_month_median_ms) ms: $(field "$r" ccusage_daily_over_range)x"
