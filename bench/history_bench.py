#!/usr/bin/env python3
"""The first read of the history and the documents over it (bench/agent_bench.sh runs it).

    history_bench.py first-read AGENT HOME CCUSAGE [RANGE_REQUESTS]

Starts the agent with HOME (a generated Claude log tree, make_claude_corpus.py)
and a fresh database, so that it reads the whole history into its ledger, and
meanwhile asks the page's day document every second. Measures until the
ledger says the read is done: its wall time, the CPU of the agent and of its
children, the peak of the agent's and its children's resident memory
together (sampled every 0.1 s), the agent's own peak and the largest child's,
and the day document's latency while the read goes on and, asked 20 times,
once it is over. Then, warm, a month's
range document (the last 30 days, RANGE_REQUESTS times after one warm-up
request) beside `ccusage claude daily --json --offline` over the same logs and
days (CCUSAGE: the tool's executable, run five times), and the ratio of the
two medians. Prints one JSON object. Run it pinned (taskset) to the cores it
is to be measured on: the agent, its children and the tool inherit them.
The read runs at the lowest priority, so on a machine whose cores are busy
its wall time is what the rest leaves it; with
TAVROLIN_BENCH_HISTORY_PRIORITY=normal the reading thread is given the
normal priority back from outside (root, outside a user namespace), which
measures the read's own time on such a machine.
"""
import json
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
from datetime import date, datetime, timedelta

sys.dont_write_bytecode = True  # no cache of agent_bench beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from agent_bench import HZ, cpu_ticks, pct, pids, start_agent, stat_fields, status_kb  # noqa: E402


def read_done(db):
    try:
        c = sqlite3.connect("file:" + db + "?mode=ro", uri=True, timeout=5)
        rows = dict(c.execute("SELECT key, value FROM history_state"))
        c.close()
        return "whole_read_zone" in rows
    except sqlite3.Error:
        return False


class Memory(threading.Thread):
    """The agent's and its descendants' resident memory together, sampled every 0.1 s."""

    def __init__(self, agent_pid):
        super().__init__(daemon=True)
        self.agent_pid = agent_pid
        self.together_kb = 0
        self.largest_child_kb = 0
        self.children_seen = set()
        self.stop = False

    def run(self):
        parent = {}  # pid -> (parent pid, start time), read once per process
        while not self.stop:
            alive = set(pids())
            for p in list(parent):
                if p not in alive:
                    del parent[p]
            for p in alive - parent.keys():
                try:
                    f = stat_fields(p)
                    parent[p] = (int(f[1]), f[19])
                except (OSError, ValueError, IndexError):
                    pass
            total = 0
            for p, (pp, start) in parent.items():
                q, depth = p, 0
                while q in parent and q != self.agent_pid and depth < 8:
                    q, depth = parent[q][0], depth + 1
                if q != self.agent_pid:
                    continue
                try:
                    rss = status_kb(p, "VmRSS")
                except OSError:
                    continue
                total += rss
                if p != self.agent_pid:
                    self.largest_child_kb = max(self.largest_child_kb, rss)
                    self.children_seen.add((p, start))
            self.together_kb = max(self.together_kb, total)
            time.sleep(0.1)


def raise_history_thread(agent_pid, deadline=30):
    """Gives the agent's history thread the normal priority back once it has
    lowered its own (needs the right to raise a priority: root outside a user
    namespace, or CAP_SYS_NICE); the usage-tool runs it starts afterwards
    inherit it. True when done."""
    t0 = time.time()
    while time.time() - t0 < deadline:
        for task in os.listdir("/proc/%d/task" % agent_pid):
            try:
                with open("/proc/%d/task/%s/comm" % (agent_pid, task)) as f:
                    if not f.read().startswith("tavrolin-histor"):
                        continue
                with open("/proc/%d/task/%s/stat" % (agent_pid, task)) as f:
                    nice = int(f.read().rsplit(")", 1)[1].split()[16])
                if nice != 19:
                    continue
                tid = int(task)
                os.sched_setscheduler(tid, os.SCHED_OTHER, os.sched_param(0))
                os.setpriority(os.PRIO_PROCESS, tid, 0)
                return True
            except (OSError, ValueError, IndexError):
                continue
        time.sleep(0.01)
    return False


def get(port, target, timeout=300):
    t0 = time.perf_counter()
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, target), timeout=timeout) as r:
        body = r.read()
    return time.perf_counter() - t0, body


def first_read(agent, home, ccusage, range_requests=20):
    work = tempfile.mkdtemp(prefix="tavrolin-history-")
    db = os.path.join(work, "tavrolin.db")
    stop = threading.Event()
    latencies = []
    try:
        t0 = time.time()
        proc, port = start_agent(agent, home, db)
        normal = os.environ.get("TAVROLIN_BENCH_HISTORY_PRIORITY") == "normal" and raise_history_thread(proc.pid)
        memory = Memory(proc.pid)
        memory.start()

        def poll():
            while not stop.is_set():
                day = datetime.now().strftime("%Y-%m-%d")
                try:
                    latencies.append(get(port, "/api/sessions?date=" + day, 120)[0])
                except OSError:
                    pass
                stop.wait(1)
        poller = threading.Thread(target=poll, daemon=True)
        poller.start()
        while not read_done(db):
            if proc.poll() is not None:
                sys.exit("the agent ended before the read did")
            if time.time() - t0 > 1800:
                sys.exit("the read took longer than 30 minutes")
            time.sleep(0.2)
        wall = time.time() - t0
        stop.set()
        poller.join(130)
        memory.stop = True
        own, kids = cpu_ticks(proc.pid)
        agent_hwm = status_kb(proc.pid, "VmHWM")
        con = sqlite3.connect("file:" + db + "?mode=ro", uri=True, timeout=5)
        conversations, records = con.execute(
            "SELECT count(DISTINCT conversation_id), count(*) FROM conversation_days").fetchone()
        con.close()

        # The same day document once the read is over, for comparison.
        day = datetime.now().strftime("%Y-%m-%d")
        after = []
        for _ in range(20):
            after.append(get(port, "/api/sessions?date=" + day, 120)[0])
            time.sleep(0.5)

        # A month's range document, warm, beside the tool's daily report of the same days.
        today = date.today()
        since, until = today - timedelta(days=29), today + timedelta(days=1)
        target = "/api/range?since=%s&until=%s" % (since.isoformat(), until.isoformat())
        get(port, target)
        ranges = [get(port, target)[0] for _ in range(int(range_requests))]
        env = dict(os.environ, HOME=home, NO_COLOR="1")
        env.pop("CLAUDE_CONFIG_DIR", None)
        daily = []
        for _ in range(5):
            t = time.perf_counter()
            subprocess.run([ccusage, "claude", "daily", "--json", "--offline", "--since", since.isoformat(),
                            "--until", until.isoformat()], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=True)
            daily.append(time.perf_counter() - t)
        proc.terminate()
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            proc.kill()
        range_ms = 1000 * statistics.median(ranges)
        daily_ms = 1000 * statistics.median(daily)
        print(json.dumps({
            "history_priority": "normal" if normal else "lowest",
            "wall_seconds": round(wall, 1),
            "agent_cpu_seconds": round(own / HZ, 1),
            "children_cpu_seconds": round(kids / HZ, 1),
            "together_peak_mb": round(memory.together_kb / 1024, 1),
            "agent_peak_mb": round(agent_hwm / 1024, 1),
            "largest_child_mb": round(memory.largest_child_kb / 1024, 1),
            "children_seen": len(memory.children_seen),
            "conversations": conversations, "ledger_records": records,
            "day_document_requests": len(latencies),
            "day_document_median_ms": round(1000 * statistics.median(latencies), 1) if latencies else None,
            "day_document_p95_ms": round(1000 * pct(latencies, 0.95), 1) if latencies else None,
            "day_document_after_median_ms": round(1000 * statistics.median(after), 1),
            "day_document_after_p95_ms": round(1000 * pct(after, 0.95), 1),
            "range_month_median_ms": round(range_ms, 1),
            "range_month_p95_ms": round(1000 * pct(ranges, 0.95), 1),
            "ccusage_daily_month_median_ms": round(daily_ms, 1),
            "ccusage_daily_over_range": round(daily_ms / range_ms, 1) if range_ms > 0 else None}))
    finally:
        stop.set()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) >= 5 and sys.argv[1] == "first-read":
        first_read(*sys.argv[2:6])
    else:
        sys.exit(__doc__)
