// The Copilot session reader: Copilot's own session state
// (copilot_session_state_dir/<conversation id>/events.jsonl and
// workspace.yaml) read into usage entries of the usage tools' shape, so that
// enrichment matches Copilot conversations like any other.
//
// An entry's figures come from the newest cumulative record the session wrote
// (its shutdown or checkpoint: tokens by kind per model, requests, premium
// requests), plus the output of messages after it; a file without such
// records gives the output tokens of its messages and the number of distinct
// request ids (see copilot_events.h). Copilot bills premium requests, not
// dollars, so "totalCost" stays null. The working folder is workspace.yaml's,
// else the session start's. Only counts, model names, the working folder and
// timestamps are read; message bodies never are.
//
// Stateless and read-only; never fails outward: a missing root, an unreadable
// folder or file, or a malformed line is skipped. Safe from several threads.
#pragma once

#include <optional>
#include <string>

#include "tavrolin/records/config.h"
#include "tavrolin/records/usage_entry.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/json.h"

namespace tavrolin::logs::copilot {

// Entries of the conversations whose last activity falls on a local date D
// with since <= D < until ("YYYY-MM-DD" dates), in folder listing order. The
// Copilot detectors read through it (detectors::DetectorContext::copilot_sessions).
UsageEntries read_sessions(const Settings& settings, const std::string& since, const std::string& until);

// Exposed for tests.
namespace detail {

// One conversation folder as an entry; nothing when it has no events file or
// no timestamp at all.
std::optional<UsageEntry> read_conversation_folder(const util::fs::path& folder);

// The "cwd:" value of the folder's workspace.yaml, or nothing.
std::optional<std::string> workspace_cwd(const util::fs::path& folder);

}  // namespace detail

}  // namespace tavrolin::logs::copilot
