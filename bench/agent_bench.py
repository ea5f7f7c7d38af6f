#!/usr/bin/env python3
"""One scenario of the whole-agent benchmark (bench/agent_bench.sh runs them).

    agent_bench.py scenario AGENT HOME SECONDS PROCESSES SESSION(0|1) PAGE(0|1)
    agent_bench.py past-day AGENT HOME REQUESTS PROCESSES
    agent_bench.py idle AGENT SECONDS PROCESSES
    agent_bench.py psutil-loop SECONDS
    agent_bench.py log-flood AGENT SECONDS MB_PER_SECOND
    agent_bench.py long-line AGENT MB
    agent_bench.py request-flood AGENT HOME REQUESTS

scenario: fills the process table to PROCESSES with idle stand-ins, starts a
process named claude whose conversation log in HOME grows by one reply every
5 s (SESSION=1), starts the agent with HOME and a fresh database that says
the whole history was read (the first read is history_bench.py's), polls
/api/sessions for today every 5 s as the page does (PAGE=1), and after a
warm-up (until the session is 65 s old) measures for SECONDS: the agent's CPU including its children, the
usage-tool runs (child starts, sampled every 0.1 s), the day document's
latency and the peak memory of the agent and of its largest child. Prints one
JSON object.

log-flood: one open Claude Code session whose conversation log is appended
at MB_PER_SECOND for SECONDS (each reply on two lines, as a reply of two
content blocks is written), the page polling /api/sessions every 5 s; the
agent's resident memory every second (peak, at the end of the writing, and
30 s after it), the page's latency and the agent's CPU while no request is
made after the writing. long-line: the same session's log, one line of MB
megabytes (sparse: no disk), then the agent's peak memory. request-flood:
REQUESTS range and CSV requests at once, spans of the last 60 days that
differ, over the log tree in HOME and a database of ten closed rows on each
of the last 50 days; the latency of /api/running asked alone, and one after
another while the flood is answered.
"""
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import uuid
from datetime import datetime, timezone

HZ = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


def stat_fields(pid):
    with open("/proc/%d/stat" % pid) as f:
        s = f.read()
    return s[s.rindex(")") + 2:].split()  # fields from the state on


def cpu_ticks(pid):
    f = stat_fields(pid)
    return int(f[11]) + int(f[12]), int(f[13]) + int(f[14])  # own, waited-for children


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def pids():
    return [int(d) for d in os.listdir("/proc") if d.isdigit()]


def fill(processes, seconds):
    fillers = []
    while len(pids()) < processes:
        fillers.append(subprocess.Popen(["sleep", str(seconds + 900)]))
    return fillers


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start_agent(agent, home, db):
    port = free_port()
    env = dict(os.environ, HOME=home, TAVROLIN_DB_PATH=db, TAVROLIN_DASHBOARD_PORT=str(port))
    proc = subprocess.Popen([agent], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 60
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc, port
        except OSError:
            time.sleep(0.2)
    return proc, port


class ChildWatch(threading.Thread):
    """Samples the agent's descendants: distinct starts and peak memory."""

    def __init__(self, agent_pid):
        super().__init__(daemon=True)
        self.agent_pid = agent_pid
        self.starts = {}  # (pid, start tick) -> "codex" or "claude"
        self.largest_kb = 0
        self.together_kb = 0
        self.stop = False
        self.counting = False

    def run(self):
        while not self.stop:
            parent = {}
            for p in pids():
                try:
                    f = stat_fields(p)
                    parent[p] = (int(f[1]), f[19])
                except (OSError, ValueError, IndexError):
                    pass
            kids = []
            for p, (pp, start) in parent.items():
                q, depth = pp, 0
                while q in parent and q != self.agent_pid and depth < 8:
                    q, depth = parent[q][0], depth + 1
                if q == self.agent_pid:
                    kids.append((p, start, pp == self.agent_pid))
            total = 0
            for p, start, direct in kids:
                try:
                    rss = status_kb(p, "VmRSS")
                except OSError:
                    continue
                total += rss
                if self.counting:
                    self.largest_kb = max(self.largest_kb, rss)
                    if direct and (p, start) not in self.starts:
                        try:
                            with open("/proc/%d/cmdline" % p, "rb") as f:
                                argv = f.read()
                        except OSError:
                            argv = b""
                        self.starts[(p, start)] = "codex" if b"codex" in argv else "claude"
            if self.counting:
                self.together_kb = max(self.together_kb, total)
            time.sleep(0.1)


def grow_log(path, session, cwd, stop):
    """One assistant reply every 5 s, as an open session writes them."""
    parent = None
    while not stop.is_set():
        now = datetime.now(timezone.utc)
        ts = now.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (now.microsecond // 1000)
        u = str(uuid.uuid4())
        reply = {"parentUuid": parent, "isSidechain": False, "userType": "external", "cwd": cwd,
                 "sessionId": session, "version": "2.1.4", "gitBranch": "main",
                 "message": {"model": "claude-sonnet-4-5-20250929", "id": "msg_01" + uuid.uuid4().hex[:22],
                             "type": "message", "role": "assistant",
                             "content": [{"type": "text", "text": "a generated reply " * 20}],
                             "stop_reason": None, "stop_sequence": None,
                             "usage": {"input_tokens": 12, "cache_creation_input_tokens": 900,
                                       "cache_read_input_tokens": 40000, "output_tokens": 300,
                                       "service_tier": "standard"}},
                 "requestId": "req_011C" + uuid.uuid4().hex[:20], "type": "assistant", "uuid": u,
                 "timestamp": ts}
        with open(path, "a") as f:
            f.write(json.dumps(reply, separators=(",", ":")) + "\n")
        parent = u
        stop.wait(5)


def poll_page(port, stop, latencies):
    while not stop.is_set():
        day = datetime.now().strftime("%Y-%m-%d")
        t0 = time.perf_counter()
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/api/sessions?date=%s" % (port, day), timeout=120) as r:
                r.read()
            latencies.append(time.perf_counter() - t0)
        except OSError:
            pass
        stop.wait(max(0.0, 5 - (time.perf_counter() - t0)))


def pct(values, q):
    if not values:
        return None
    v = sorted(values)
    return v[min(len(v) - 1, int(round(q * (len(v) - 1))))]


def zone_signature():
    """The agent's name of the local zone: its offsets in minutes at noon UTC on the 15th of each month of 2026."""
    out = []
    for month in range(1, 13):
        at = datetime(2026, month, 15, 12, tzinfo=timezone.utc).astimezone()
        out.append(str(int(at.utcoffset().total_seconds() // 60)))
    return ",".join(out)


def history_already_read(agent, home, db):
    """A database the agent made, marked as having read the whole history, so
    that a scenario measures the agent as it runs every day after its first
    read (that read is measured on its own, history_bench.py)."""
    import sqlite3
    proc, _ = start_agent(agent, home, db)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(60)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    con = sqlite3.connect(db)
    con.execute("INSERT OR REPLACE INTO history_state (key, value) VALUES ('whole_read_zone', ?)", (zone_signature(),))
    con.commit()
    con.close()


def scenario(agent, home, seconds, processes, session, page):
    seconds = float(seconds)
    work = tempfile.mkdtemp(prefix="tavrolin-bench-")
    fillers = fill(int(processes), seconds)
    stop = threading.Event()
    threads = []
    tool = None
    try:
        history_already_read(agent, home, os.path.join(work, "tavrolin.db"))  # before the tool starts
        if session == "1":
            cwd = os.path.join(home, "work", "agent")
            os.makedirs(cwd, exist_ok=True)
            bindir = os.path.join(work, "bin")
            os.makedirs(bindir)
            shutil.copy("/bin/sleep", os.path.join(bindir, "claude"))
            tool = subprocess.Popen([os.path.join(bindir, "claude"), str(int(seconds) + 900)], cwd=cwd)
            tool_started = time.time()
            sid = str(uuid.uuid4())
            folder = os.path.join(home, ".claude", "projects", cwd.replace("/", "-"))
            os.makedirs(folder, exist_ok=True)
            t = threading.Thread(target=grow_log, args=(os.path.join(folder, sid + ".jsonl"), sid, cwd, stop),
                                 daemon=True)
            t.start()
            threads.append(t)
        proc, port = start_agent(agent, home, os.path.join(work, "tavrolin.db"))
        watch = ChildWatch(proc.pid)
        watch.start()
        latencies = []
        if page == "1":
            t = threading.Thread(target=poll_page, args=(port, stop, latencies), daemon=True)
            t.start()
            threads.append(t)
        # Start-up, the first reconcile and the first answers; an open session
        # gets live figures once it is a minute old (shorter runs are noise).
        time.sleep(20)
        if tool:
            time.sleep(max(0.0, 65 - (time.time() - tool_started)))
        del latencies[:]
        watch.counting = True
        own0, kids0 = cpu_ticks(proc.pid)
        t0 = time.time()
        time.sleep(seconds)
        own1, kids1 = cpu_ticks(proc.pid)
        wall = time.time() - t0
        watch.counting = False
        hwm = status_kb(proc.pid, "VmHWM")
        watch.stop = True
        stop.set()
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            proc.kill()
        out = {
            "seconds": round(wall, 1),
            "processes": len(pids()),
            "cpu_percent": round(100.0 * ((own1 - own0) + (kids1 - kids0)) / HZ / wall, 2),
            "own_cpu_percent": round(100.0 * (own1 - own0) / HZ / wall, 2),
            "runs_per_minute": round(len(watch.starts) * 60.0 / wall, 1),
            "runs_per_10_minutes": round(len(watch.starts) * 600.0 / wall, 1),
            "claude_runs_per_minute": round(list(watch.starts.values()).count("claude") * 60.0 / wall, 1),
            "codex_runs_per_minute": round(list(watch.starts.values()).count("codex") * 60.0 / wall, 1),
            "latency_median_ms": round(1000 * statistics.median(latencies), 1) if latencies else None,
            "latency_p95_ms": round(1000 * pct(latencies, 0.95), 1) if latencies else None,
            "requests": len(latencies),
            "agent_peak_mb": round(hwm / 1024, 1),
            "largest_child_mb": round(watch.largest_kb / 1024, 1),
            "children_together_mb": round(watch.together_kb / 1024, 1),
        }
        print(json.dumps(out))
    finally:
        stop.set()
        if tool:
            tool.kill()
        for f in fillers:
            f.kill()
        for f in fillers:
            f.wait()
        shutil.rmtree(work, ignore_errors=True)


def past_day(agent, home, requests, processes):
    """The document of yesterday with 50 closed, matched rows: latency and the
    agent's CPU (children included) per request, the requests one after another."""
    import sqlite3
    from datetime import timedelta
    work = tempfile.mkdtemp(prefix="tavrolin-past-")
    db = os.path.join(work, "tavrolin.db")
    fillers = fill(int(processes), 600)
    try:
        proc, _ = start_agent(agent, home, db)  # creates the database
        proc.send_signal(signal.SIGTERM)
        proc.wait(30)
        day = (datetime.now() - timedelta(days=1)).replace(hour=9, minute=0, second=0, microsecond=0)
        # The rows name conversations of the tree that were active that day, where there are such.
        ids = []
        projects = os.path.join(home, ".claude", "projects")
        for folder in sorted(os.listdir(projects)):
            for name in sorted(os.listdir(os.path.join(projects, folder))):
                path = os.path.join(projects, folder, name)
                if name.endswith(".jsonl") and datetime.fromtimestamp(os.path.getmtime(path)).date() == day.date():
                    ids.append(name[:-len(".jsonl")])
        con = sqlite3.connect(db)
        for i in range(50):
            start = (day + timedelta(minutes=10 * i)).astimezone(timezone.utc)
            end = start + timedelta(minutes=8)
            con.execute(
                "INSERT INTO sessions (tool, source, pid, repo, terminal, command, started_at, ended_at,"
                " duration_seconds, tokens_input, tokens_output, tokens_cache_read, tokens_cache_creation,"
                " tokens_total, cost_usd, messages, models, enrichment_status, enrichment_source,"
                " enrichment_external_id, enriched_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                ("Claude Code", "cli", 1000 + i, home + "/projects/agent", "unknown", "claude",
                 start.isoformat(), end.isoformat(), 480.0, 100, 2000, 50000, 3000, 55100, 0.42, 12,
                 '["claude-sonnet-4-5-20250929"]', "matched", "ccusage",
                 ids[i] if i < len(ids) else str(uuid.uuid4()), end.isoformat()))
        con.commit()
        con.close()
        proc, port = start_agent(agent, home, db)
        time.sleep(10)
        url = "http://127.0.0.1:%d/api/sessions?date=%s" % (port, day.strftime("%Y-%m-%d"))
        urllib.request.urlopen(url, timeout=300).read()  # warm
        own0, kids0 = cpu_ticks(proc.pid)
        latencies = []
        body = b"{}"
        for _ in range(int(requests)):
            t0 = time.perf_counter()
            body = urllib.request.urlopen(url, timeout=300).read()
            latencies.append(time.perf_counter() - t0)
        own1, kids1 = cpu_ticks(proc.pid)
        proc.send_signal(signal.SIGTERM)
        proc.wait(30)
        n = len(latencies)
        shown = json.loads(body).get("totals", {}).get("session_count")
        print(json.dumps({"requests": n, "rows_shown": shown, "conversations_of_the_day": len(ids),
                          "cpu_ms_per_request": round(1000.0 * ((own1 - own0) + (kids1 - kids0)) / HZ / n, 1),
                          "latency_median_ms": round(1000 * statistics.median(latencies), 1),
                          "latency_p95_ms": round(1000 * pct(latencies, 0.95), 1)}))
    finally:
        for f in fillers:
            f.kill()
        for f in fillers:
            f.wait()
        shutil.rmtree(work, ignore_errors=True)


def idle(agent, seconds, processes):
    seconds = float(seconds)
    home = tempfile.mkdtemp(prefix="tavrolin-idle-")
    fillers = fill(int(processes), seconds)
    try:
        proc, _ = start_agent(agent, home, os.path.join(home, "tavrolin.db"))
        time.sleep(10)
        own0, _ = cpu_ticks(proc.pid)
        t0 = time.time()
        time.sleep(seconds)
        own1, _ = cpu_ticks(proc.pid)
        wall = time.time() - t0
        rss = status_kb(proc.pid, "VmRSS")
        proc.send_signal(signal.SIGTERM)
        proc.wait(30)
        print(json.dumps({"seconds": round(wall, 1), "processes": len(pids()),
                          "cpu_percent": round(100.0 * (own1 - own0) / HZ / wall, 3),
                          "rss_mb": round(rss / 1024, 1)}))
    finally:
        for f in fillers:
            f.kill()
        for f in fillers:
            f.wait()
        shutil.rmtree(home, ignore_errors=True)


def psutil_loop(seconds, processes):
    import psutil  # the caller checks that it is there
    seconds = float(seconds)
    fillers = fill(int(processes), seconds)
    try:
        t0 = time.time()
        c0 = os.times()
        while time.time() - t0 < seconds:
            snap = [p.info for p in psutil.process_iter(["pid", "ppid", "name", "cmdline", "create_time"])]
            time.sleep(max(0.0, 2.0 - (time.time() - t0) % 2.0))
        c1 = os.times()
        wall = time.time() - t0
        cpu = (c1.user - c0.user) + (c1.system - c0.system)
        print(json.dumps({"seconds": round(wall, 1), "processes": len(snap),
                          "cpu_percent": round(100.0 * cpu / wall, 3)}))
    finally:
        for f in fillers:
            f.kill()
        for f in fillers:
            f.wait()


def open_session(home, work, seconds):
    """A process named claude in a work folder, and its conversation log's path."""
    cwd = os.path.join(home, "work", "agent")
    os.makedirs(cwd, exist_ok=True)
    bindir = os.path.join(work, "bin")
    os.makedirs(bindir, exist_ok=True)
    shutil.copy("/bin/sleep", os.path.join(bindir, "claude"))
    tool = subprocess.Popen([os.path.join(bindir, "claude"), str(int(seconds) + 900)], cwd=cwd)
    sid = str(uuid.uuid4())
    folder = os.path.join(home, ".claude", "projects", cwd.replace("/", "-"))
    os.makedirs(folder, exist_ok=True)
    return tool, os.path.join(folder, sid + ".jsonl"), sid, cwd


def reply_lines(sid, cwd, n):
    """One reply of two content blocks: two lines with the same ids."""
    now = datetime.now(timezone.utc)
    ts = now.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (now.microsecond // 1000)
    msg, req = "msg_01%022d" % n, "req_011C%020d" % n
    out = []
    for block in ("a generated reply " * 12, "and its second block " * 4):
        out.append(json.dumps({
            "parentUuid": None, "isSidechain": False, "userType": "external", "cwd": cwd, "sessionId": sid,
            "version": "2.1.4", "gitBranch": "main", "type": "assistant", "uuid": str(uuid.uuid4()),
            "timestamp": ts, "requestId": req,
            "message": {"model": "claude-sonnet-4-5-20250929", "id": msg, "type": "message", "role": "assistant",
                        "content": [{"type": "text", "text": block}], "stop_reason": None,
                        "usage": {"input_tokens": 12, "cache_creation_input_tokens": 900,
                                  "cache_read_input_tokens": 40000, "output_tokens": 300}}},
            separators=(",", ":")))
    return "\n".join(out) + "\n"


def rss_mb(pid):
    return round(status_kb(pid, "VmRSS") / 1024, 1)


def timed_get(port, target, timeout=300):
    t0 = time.perf_counter()
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, target), timeout=timeout) as r:
        r.read()
    return time.perf_counter() - t0


def log_flood(agent, seconds, rate_mb):
    seconds, rate = float(seconds), float(rate_mb) * 1e6
    home = tempfile.mkdtemp(prefix="tavrolin-flood-")
    work = os.path.join(home, "bench")
    stop = threading.Event()
    tool, log, sid, cwd = open_session(home, work, seconds + 120)
    try:
        with open(log, "w") as f:
            f.write(reply_lines(sid, cwd, 0))
        proc, port = start_agent(agent, home, os.path.join(work, "tavrolin.db"))
        latencies = []
        poller = threading.Thread(target=poll_page, args=(port, stop, latencies), daemon=True)
        poller.start()
        time.sleep(70)  # the session is a minute old: it gets live figures
        start_rss = rss_mb(proc.pid)
        peak, n, lines, written, t0 = start_rss, 1, 0, 0, time.time()
        with open(log, "a") as f:
            while time.time() - t0 < seconds:
                chunk = []
                size = 0
                while size < rate / 10:
                    text = reply_lines(sid, cwd, n)
                    chunk.append(text)
                    size += len(text)
                    n += 1
                    lines += 2
                f.write("".join(chunk))
                f.flush()
                written += size
                peak = max(peak, rss_mb(proc.pid))
                time.sleep(max(0.0, (written / rate) - (time.time() - t0)))
        wall = time.time() - t0
        end_rss = rss_mb(proc.pid)
        flood_latencies = list(latencies)
        stop.set()
        time.sleep(5)
        own0, _ = cpu_ticks(proc.pid)
        samples = []
        for _ in range(30):
            time.sleep(1)
            samples.append(rss_mb(proc.pid))
        own1, _ = cpu_ticks(proc.pid)
        hwm = round(status_kb(proc.pid, "VmHWM") / 1024, 1)
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            proc.kill()
        print(json.dumps({
            "written_mb": round(written / 1e6, 1), "lines": lines, "replies": n, "seconds": round(wall, 1),
            "rss_before_mb": start_rss, "rss_peak_mb": max(peak, max(samples)), "vm_hwm_mb": hwm,
            "rss_at_end_of_writing_mb": end_rss, "rss_30s_later_mb": samples[-1],
            "cpu_percent_after_no_requests": round(100.0 * (own1 - own0) / HZ / 30, 2),
            "page_requests": len(flood_latencies),
            "page_median_ms": round(1000 * statistics.median(flood_latencies), 1) if flood_latencies else None,
            "page_max_ms": round(1000 * max(flood_latencies), 1) if flood_latencies else None}))
    finally:
        stop.set()
        tool.kill()
        shutil.rmtree(home, ignore_errors=True)


def long_line(agent, mb):
    home = tempfile.mkdtemp(prefix="tavrolin-line-")
    work = os.path.join(home, "bench")
    tool, log, sid, cwd = open_session(home, work, 300)
    try:
        with open(log, "w") as f:
            f.write(reply_lines(sid, cwd, 0))
        proc, port = start_agent(agent, home, os.path.join(work, "tavrolin.db"))
        time.sleep(70)
        before = rss_mb(proc.pid)
        with open(log, "a") as f:
            f.write('{"type":"assistant","message":{"usage":{"input_tokens":1},"content":"')
        os.truncate(log, os.path.getsize(log) + int(float(mb) * 1e6))  # the rest of the line: NUL bytes
        peak = before
        for _ in range(90):  # the next usage-tool runs and page requests read it
            time.sleep(1)
            peak = max(peak, rss_mb(proc.pid))
            if _ % 5 == 0:
                try:
                    timed_get(port, "/api/sessions")
                except OSError:
                    pass
        hwm = round(status_kb(proc.pid, "VmHWM") / 1024, 1)
        proc.send_signal(signal.SIGTERM)
        proc.wait(30)
        print(json.dumps({"line_mb": float(mb), "rss_before_mb": before, "rss_peak_mb": peak, "vm_hwm_mb": hwm}))
    finally:
        tool.kill()
        shutil.rmtree(home, ignore_errors=True)


def seed_days(db, home, days):
    """Ten closed, matched Claude Code rows on each of the last DAYS days, naming
    conversations of the tree active that day where there are such."""
    import sqlite3
    from datetime import timedelta
    projects = os.path.join(home, ".claude", "projects")
    by_day = {}
    for folder in sorted(os.listdir(projects)):
        for name in sorted(os.listdir(os.path.join(projects, folder))):
            path = os.path.join(projects, folder, name)
            if name.endswith(".jsonl"):
                by_day.setdefault(datetime.fromtimestamp(os.path.getmtime(path)).date(), []).append(name[:-6])
    con = sqlite3.connect(db)
    for back in range(1, days + 1):
        day = (datetime.now() - timedelta(days=back)).replace(hour=9, minute=0, second=0, microsecond=0)
        ids = by_day.get(day.date(), [])
        for i in range(10):
            start = (day + timedelta(minutes=30 * i)).astimezone(timezone.utc)
            end = start + timedelta(minutes=20)
            con.execute(
                "INSERT INTO sessions (tool, source, pid, repo, terminal, command, started_at, ended_at,"
                " duration_seconds, tokens_input, tokens_output, tokens_cache_read, tokens_cache_creation,"
                " tokens_total, cost_usd, messages, models, enrichment_status, enrichment_source,"
                " enrichment_external_id, enriched_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                ("Claude Code", "cli", 1000 + i, home + "/projects/agent", "unknown", "claude",
                 start.isoformat(), end.isoformat(), 1200.0, 100, 2000, 50000, 3000, 55100, 0.42, 12,
                 '["claude-sonnet-4-5-20250929"]', "matched", "ccusage",
                 ids[i] if i < len(ids) else str(uuid.uuid4()), end.isoformat()))
    con.commit()
    con.close()


def request_flood(agent, home, requests):
    work = tempfile.mkdtemp(prefix="tavrolin-rflood-")
    db = os.path.join(work, "tavrolin.db")
    try:
        proc, port = start_agent(agent, home, db)  # creates the database
        proc.send_signal(signal.SIGTERM)
        proc.wait(30)
        seed_days(db, home, 50)
        proc, port = start_agent(agent, home, db)
        time.sleep(10)
        timed_get(port, "/api/running")
        alone = [timed_get(port, "/api/running") for _ in range(20)]
        today = datetime.now().date()
        from datetime import timedelta
        spans = [((today - timedelta(days=60 - i % 50)).isoformat(), (today - timedelta(days=i % 7)).isoformat())
                 for i in range(int(requests))]
        done = []

        def heavy(span):
            kind = "/api/range" if len(done) % 2 == 0 else "/api/sessions.csv"
            try:
                done.append(timed_get(port, "%s?since=%s&until=%s" % (kind, span[0], span[1])))
            except OSError:  # refused (503) or closed at the connection bound
                done.append(None)
        threads = [threading.Thread(target=heavy, args=(sp,), daemon=True) for sp in spans]
        t0 = time.time()
        for t in threads:
            t.start()
        during, failed = [], 0
        while any(t.is_alive() for t in threads):
            try:
                during.append(timed_get(port, "/api/running"))
            except OSError:
                failed += 1  # closed for a newer connection at the connection bound
            time.sleep(0.05)
        for t in threads:
            t.join(600)
        wall = time.time() - t0
        proc.send_signal(signal.SIGTERM)
        proc.wait(30)
        answered = [d for d in done if d is not None]
        print(json.dumps({
            "requests": int(requests), "answered": len(answered), "flood_seconds": round(wall, 1),
            "heavy_median_ms": round(1000 * statistics.median(answered), 1) if answered else None,
            "running_alone_median_ms": round(1000 * statistics.median(alone), 1),
            "running_during_median_ms": round(1000 * statistics.median(during), 1) if during else None,
            "running_during_max_ms": round(1000 * max(during), 1) if during else None,
            "running_during_count": len(during), "running_during_failed": failed,
            "heavy_refused_or_failed": int(requests) - len(answered)}))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "scenario":
        scenario(*sys.argv[2:8])
    elif mode == "past-day":
        past_day(*sys.argv[2:6])
    elif mode == "idle":
        idle(*sys.argv[2:5])
    elif mode == "psutil-loop":
        psutil_loop(*sys.argv[2:4])
    elif mode == "log-flood":
        log_flood(*sys.argv[2:5])
    elif mode == "long-line":
        long_line(*sys.argv[2:4])
    elif mode == "request-flood":
        request_flood(*sys.argv[2:5])
    else:
        sys.exit("unknown mode " + mode)
