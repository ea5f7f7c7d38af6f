#!/usr/bin/env python3
"""Writes a generated Claude Code log tree of about SIZE_MB megabytes.

    python3 bench/make_claude_corpus.py ROOT SIZE_MB [DAYS]

ROOT/.claude/projects/<encoded folder>/<session>.jsonl, one compact JSON
object a line as the tool writes them: user turns, assistant replies with
usage (some split across copies of one message id), tool results, a few
subagent logs, spread over DAYS days (default 60) up to today. The texts are
filler words; nothing comes from a real conversation. Prints the number of
files and bytes written. The same arguments give the same tree.
"""
import json
import os
import random
import sys
import uuid
from datetime import datetime, timedelta, timezone

WORDS = ("the build reads every file once and keeps the result until the size or the time of the file "
         "changes so a second request answers from memory while the first one still runs").split()
MODELS = ["claude-sonnet-4-5-20250929", "claude-opus-4-5-20251101", "claude-haiku-4-5-20251001"]


def text(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def iso(t):
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (t.microsecond // 1000)


def conversation(rng, out, session, cwd, start, turns, sidechain=False):
    parent = None
    t = start
    written = 0
    for _ in range(turns):
        u = str(uuid.UUID(int=rng.getrandbits(128)))
        user = {"parentUuid": parent, "isSidechain": sidechain, "userType": "external", "cwd": cwd,
                "sessionId": session, "version": "2.1.4", "gitBranch": "main", "type": "user",
                "message": {"role": "user", "content": text(rng, rng.randint(8, 60))},
                "uuid": u, "timestamp": iso(t)}
        line = json.dumps(user, separators=(",", ":")) + "\n"
        out.write(line)
        written += len(line)
        parent = u
        msg_id = "msg_01" + "".join(rng.choice("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz0123456789")
                                    for _ in range(22))
        req = "req_011C" + uuid.UUID(int=rng.getrandbits(128)).hex[:20]
        model = rng.choice(MODELS)
        # A reply is written in one to three copies of one message (thinking,
        # text, tool use), each with the usage so far.
        for part in range(rng.choice((1, 1, 2, 3))):
            t += timedelta(seconds=rng.uniform(1, 20))
            a = str(uuid.UUID(int=rng.getrandbits(128)))
            kind = rng.choice(("text", "tool_use", "thinking"))
            if kind == "text":
                content = [{"type": "text", "text": text(rng, rng.randint(20, 400))}]
            elif kind == "thinking":
                content = [{"type": "thinking", "thinking": text(rng, rng.randint(20, 200)),
                            "signature": uuid.UUID(int=rng.getrandbits(128)).hex * 8}]
            else:
                content = [{"type": "tool_use", "id": "toolu_01" + uuid.UUID(int=rng.getrandbits(128)).hex[:22],
                            "name": rng.choice(("Read", "Edit", "Bash", "Grep")),
                            "input": {"file_path": cwd + "/src/" + rng.choice(WORDS) + ".cpp"}}]
            usage = {"input_tokens": rng.randint(1, 40), "cache_creation_input_tokens": rng.randint(0, 40000),
                     "cache_read_input_tokens": rng.randint(0, 200000),
                     "cache_creation": {"ephemeral_5m_input_tokens": 0, "ephemeral_1h_input_tokens": 0},
                     "output_tokens": rng.randint(1, 3000), "service_tier": "standard"}
            reply = {"parentUuid": parent, "isSidechain": sidechain, "userType": "external", "cwd": cwd,
                     "sessionId": session, "version": "2.1.4", "gitBranch": "main",
                     "message": {"model": model, "id": msg_id, "type": "message", "role": "assistant",
                                 "content": content, "stop_reason": None, "stop_sequence": None,
                                 "usage": usage},
                     "requestId": req, "type": "assistant", "uuid": a, "timestamp": iso(t)}
            line = json.dumps(reply, separators=(",", ":")) + "\n"
            out.write(line)
            written += len(line)
            parent = a
            if kind == "tool_use":
                r = str(uuid.UUID(int=rng.getrandbits(128)))
                result = {"parentUuid": parent, "isSidechain": sidechain, "userType": "external", "cwd": cwd,
                          "sessionId": session, "version": "2.1.4", "gitBranch": "main", "type": "user",
                          "message": {"role": "user", "content": [
                              {"tool_use_id": content[0]["id"], "type": "tool_result",
                               "content": text(rng, rng.randint(50, 1500))}]},
                          "uuid": r, "timestamp": iso(t)}
                line = json.dumps(result, separators=(",", ":")) + "\n"
                out.write(line)
                written += len(line)
                parent = r
        t += timedelta(seconds=rng.uniform(5, 120))
    return written, t


def main():
    root, size_mb = sys.argv[1], float(sys.argv[2])
    days = int(sys.argv[3]) if len(sys.argv) > 3 else 60
    rng = random.Random(12)
    target = int(size_mb * 1024 * 1024)
    projects = os.path.join(root, ".claude", "projects")
    folders = ["/home/dev/projects/%s" % w for w in ("agent", "web", "infra", "notes", "cli", "data", "site", "tools")]
    now = datetime.now(timezone.utc)
    total = files = 0
    while total < target:
        cwd = rng.choice(folders)
        folder = os.path.join(projects, cwd.replace("/", "-"))
        os.makedirs(folder, exist_ok=True)
        session = str(uuid.UUID(int=rng.getrandbits(128)))
        start = now - timedelta(days=rng.uniform(0.2, days))
        path = os.path.join(folder, session + ".jsonl")
        with open(path, "w") as out:
            n, end = conversation(rng, out, session, cwd, start, rng.randint(10, 120))
        total += n
        files += 1
        mtime = min(end, now).timestamp()
        if rng.random() < 0.1:  # a subagent's log beside the conversation
            sub = os.path.join(folder, session, "subagents")
            os.makedirs(sub, exist_ok=True)
            spath = os.path.join(sub, "agent-%s.jsonl" % uuid.UUID(int=rng.getrandbits(128)).hex[:8])
            with open(spath, "w") as out:
                n, _ = conversation(rng, out, session, cwd, start, rng.randint(3, 20), sidechain=True)
            total += n
            files += 1
            os.utime(spath, (mtime, mtime))
        os.utime(path, (mtime, mtime))
    print("%d files, %d bytes" % (files, total))


if __name__ == "__main__":
    main()
