#!/usr/bin/env bash
# `tavrolin report` (30 days by day, from the database) beside `ccusage daily`
# (the same 30 days, from the logs), on one generated Claude log tree and a
# database of matching size whose rows name the tree's conversations.
#
#     bash bench/report_bench.sh [BUILD_DIR] [SIZE_MB]   # defaults: build/bench if built, else build/debug; 200
#
# Needs hyperfine (Debian's package); nothing in CI runs this. The log tree is
# kept in $TAVROLIN_BENCH_CORPUS (shared with agent_bench.sh) and reused.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-}
if [ -z "$build_dir" ]; then
  if [ -x "$root/build/bench/bin/tavrolin" ]; then build_dir=build/bench; else build_dir=build/debug; fi
fi
size=${2:-200}
tavrolin="$root/$build_dir/bin/tavrolin"
ccusage="$root/packaging/vendor/node_modules/@ccusage/ccusage-linux-x64/bin/ccusage"
corpus=${TAVROLIN_BENCH_CORPUS:-/tmp/tavrolin-bench-corpus}
command -v hyperfine > /dev/null || { echo "needs hyperfine (apt-get install hyperfine)" >&2; exit 1; }
[ -x "$tavrolin" ] || { echo "no $tavrolin: build it first" >&2; exit 1; }

if [ ! -d "$corpus/$size/.claude" ]; then
  mkdir -p "$corpus/$size"
  echo "generating the ${size} MB corpus in $corpus/$size" >&2
  python3 "$root/bench/make_claude_corpus.py" "$corpus/$size" "$size" >&2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home="$work/home"
mkdir -p "$home"
db="$home/.tavrolin/tavrolin.db"

# The agent makes the database (its tables as it creates them) and is
# stopped; the rows are then added as the engine and enrichment write them.
HOME="$home" TAVROLIN_DASHBOARD_PORT=1 "$tavrolin" > /dev/null 2>&1 &
agent=$!
for _ in $(seq 100); do [ -s "$db" ] && break; sleep 0.1; done
sleep 1
kill "$agent" 2> /dev/null || true
wait "$agent" 2> /dev/null || true

python3 - "$db" "$corpus/$size/.claude/projects" << 'EOF'
import datetime, json, os, random, sqlite3, sys
db, projects = sys.argv[1], sys.argv[2]
ids = sorted(f[:-6] for d in os.listdir(projects) for f in os.listdir(os.path.join(projects, d))
             if f.endswith(".jsonl"))
rng = random.Random(7)
con = sqlite3.connect(db)
now = datetime.datetime.now(datetime.timezone.utc)
rows = 0
for day in range(90):                      # a heavy user: 40 runs a day for 90 days
    for i in range(40):
        start = now - datetime.timedelta(days=day, minutes=rng.randint(30, 1380))
        end = start + datetime.timedelta(minutes=rng.randint(1, 90))
        tool = rng.choice(("Claude Code", "Claude Code", "Claude Code", "Codex CLI", "Aider"))
        tokens = [rng.randint(1000, 90000), rng.randint(500, 20000), rng.randint(0, 900000), rng.randint(0, 60000)]
        s, e = start.isoformat(), end.isoformat()
        meta = json.dumps({"pid": 1000 + rows, "repo": "/src/p%d" % rng.randint(1, 12), "terminal": "bash"})
        for t, kind in ((s, "session_started"), (e, "session_ended")):
            con.execute("INSERT INTO raw_events (timestamp, source, tool, event, metadata_json, schema_version) "
                        "VALUES (?, 'cli', ?, ?, ?, 1)", (t, tool, kind, meta))
        con.execute(
            "INSERT INTO sessions (tool, source, pid, repo, terminal, command, started_at, ended_at, "
            "duration_seconds, tokens_input, tokens_output, tokens_cache_read, tokens_cache_creation, tokens_total, "
            "cost_usd, models, enrichment_status, enrichment_source, enrichment_external_id, enriched_at) "
            "VALUES (?, 'cli', ?, ?, 'bash', 'claude', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'matched', 'ccusage', ?, ?)",
            (tool, 1000 + rows, "/src/p%d" % rng.randint(1, 12), s, e, (end - start).total_seconds(), *tokens,
             sum(tokens), round(sum(tokens) * 3e-6, 6), "claude-sonnet-4-5-20250929",
             rng.choice(ids) if ids else None, e))
        rows += 1
con.commit()
con.execute("PRAGMA wal_checkpoint(TRUNCATE)")
con.close()
print("%d session rows, %d conversations in the logs, database %.1f MB"
      % (rows, len(ids), os.path.getsize(db) / 1e6), file=sys.stderr)
EOF

since=$(date -d '29 days ago' +%F)
until=$(date +%F)
echo "tavrolin: $tavrolin; ccusage: $("$ccusage" --version 2>/dev/null); logs: $size MB; load: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
hyperfine --warmup 1 --runs 10 --export-markdown "$work/report.md" \
  -n "tavrolin report" "HOME=$corpus/$size TAVROLIN_DB_PATH=$db '$tavrolin' report --since $since --until $until" \
  -n "tavrolin report --json" "HOME=$corpus/$size TAVROLIN_DB_PATH=$db '$tavrolin' report --json --since $since --until $until" \
  -n "ccusage daily" "HOME=$corpus/$size '$ccusage' daily --offline --since $since --until $until" >&2
cat "$work/report.md"
