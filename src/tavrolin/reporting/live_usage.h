// Two reading services for reports, both for display only (nothing here is
// written to a session row):
//  - live usage: "usage so far" of a session that is still running, matched as
//    enrichment matches a closed one, with the current time standing in for
//    the missing end;
//  - day conversations: every conversation a tool ran on a day, sliced to it,
//    for tools whose one program hosts many chats (the Codex desktop app).
// A usage tool is reached only through the UsageFetcher given.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tavrolin/detection/detectors/base.h"
#include "tavrolin/figures/normalize.h"
#include "tavrolin/logs/log_cache.h"
#include "tavrolin/records/config.h"
#include "tavrolin/records/session_row.h"
#include "tavrolin/records/usage_entry.h"
#include "tavrolin/usage_tools/usage_tools.h"
#include "tavrolin/util/json.h"
#include "tavrolin/util/time.h"

namespace tavrolin::reporting {

// Usage entries fetched during one report run, before any filtering, keyed by
// (source key, since, until). The source key is "local:<tool>" for a detector
// with its own log reader, else its ccusage slug. Entries in it are never
// changed. Owned by one report run (one thread).
using EntriesKey = std::tuple<std::string, std::string, std::string>;
using EntriesCache = std::map<EntriesKey, UsageEntries>;

// Live usage record (a normalized usage record) of the open session row
// `session` (read by tool, repo, started_at, command, source, terminal), or
// nothing when there is nothing trustworthy to show. Never throws for a
// failed fetch or an unreadable row. `cache`, `exclude_ids` and
// `log_cache` (the extracts of the tools' log files) may be null.
std::optional<figures::NormalizedUsage> live_usage_for_session(const Settings& settings, usage_tools::UsageFetcher& fetcher,
                                                 const detectors::DetectorsByTool& detectors, const SessionRow& session,
                                                 EntriesCache* cache, const std::set<std::string>* exclude_ids,
                                                 util::Micros now, logs::LogCache* log_cache = nullptr);

// One conversation of a day: its usage normalized and sliced to the day, its
// first and last activity, and its originator (Codex rollouts only).
struct DayConversation {
  figures::NormalizedUsage usage;
  std::optional<std::string> first_activity;
  std::optional<std::string> last_activity;
  std::optional<std::string> originator;
};

// Every conversation of `slug` with tokens in `window`. Entries without an
// id are left out. A failed usage tool run (EnrichmentRunError) reaches the caller.
std::vector<DayConversation> conversations_for_day(const Settings& settings, usage_tools::UsageFetcher& fetcher,
                                                   const std::string& slug, const util::DayWindow& window,
                                                   logs::LogCache* log_cache = nullptr);

// Exposed for tests.
namespace detail {

// Narrows the candidates of a running session to those still being written
// to: entries without an activity span, and those last active at most
// conversation_live_window_seconds before `now`. Fewer than two entries, or
// none kept, give the list unchanged.
UsageEntries drop_stale_for_live(const Settings& settings, const UsageEntries& entries,
                                        util::Micros now);

}  // namespace detail

}  // namespace tavrolin::reporting
