#!/usr/bin/env bash
# The first read of a long history: the agent started on a home folder that
# holds SIZE_MB megabytes of generated Claude Code logs (make_claude_corpus.py)
# and no tool running, timed until the whole history is in the ledger.
#
#   bash bench/history_first_read.sh [AGENT] [SIZE_MB] [DAYS]
#
# AGENT defaults to the release build (build/bin/tavrolin), SIZE_MB to 1024,
# DAYS to 180. Prints the wall time of the read, the CPU time of the agent and
# of its children (the usage tool runs), the agent's peak resident memory and
# the largest resident memory a child reached (sampled every 0.2 s), and the
# number of conversations and ledger records.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
agent=${1:-$root/build/bin/tavrolin}
size_mb=${2:-1024}
days=${3:-180}
[ -x "$agent" ] || { echo "no agent at $agent (build the linux-release preset)" >&2; exit 2; }

tmp=$(mktemp -d)
agent_pid=
cleanup() {
  [ -n "$agent_pid" ] && kill -TERM "$agent_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

python3 "$root/bench/make_claude_corpus.py" "$tmp" "$size_mb" "$days"
db="$tmp/.tavrolin/tavrolin.db"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
start=$(date +%s.%N)
HOME="$tmp" CLAUDE_CONFIG_DIR="$tmp/.claude" TAVROLIN_DASHBOARD_PORT="$port" "$agent" >/dev/null 2>&1 &
agent_pid=$!

state() {
  python3 - "$db" <<'PY'
import sqlite3, sys
try:
    c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True, timeout=5)
    rows = dict(c.execute("SELECT key, value FROM history_state"))
    print("done" if "whole_read_zone" in rows else "reading")
except Exception:
    print("reading")
PY
}

child_peak_kb=0
while [ "$(state)" != "done" ]; do
  kill -0 "$agent_pid" 2>/dev/null || { echo "the agent ended before the read did" >&2; exit 1; }
  for child in $(pgrep -P "$agent_pid" || true); do
    for p in "$child" $(pgrep -P "$child" || true); do
      kb=$(awk '/VmHWM/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)
      [ -n "$kb" ] && [ "$kb" -gt "$child_peak_kb" ] && child_peak_kb=$kb
    done
  done
  sleep 0.2
done
end=$(date +%s.%N)

read -r utime stime cutime cstime < <(awk '{print $14, $15, $16, $17}' "/proc/$agent_pid/stat")
ticks=$(getconf CLK_TCK)
agent_peak_kb=$(awk '/VmHWM/ {print $2}' "/proc/$agent_pid/status")
counts=$(python3 -c "
import sqlite3, sys
c = sqlite3.connect('file:$db?mode=ro', uri=True)
print(c.execute('SELECT count(DISTINCT conversation_id), count(*) FROM conversation_days').fetchone())")
python3 - <<PY
t = $ticks
print("corpus_mb=$size_mb days=$days")
print("wall_seconds=%.1f" % ($end - $start))
print("agent_cpu_seconds=%.1f" % (($utime + $stime) / t))
print("children_cpu_seconds=%.1f" % (($cutime + $cstime) / t))
print("agent_peak_rss_mb=%.1f" % ($agent_peak_kb / 1024))
print("child_peak_rss_mb=%.1f" % ($child_peak_kb / 1024))
print("conversations_records=$counts")
PY
