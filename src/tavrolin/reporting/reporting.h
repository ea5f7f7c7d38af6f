// reporting/: a day's figures computed once for the dashboard, the tray and
// the upload.
//
// A day's usage computed in one place for the dashboard, the tray summary and
// the upload: the day's session rows, live figures overlaid on the open ones,
// and one report row per session row. Consumers add their own presentation.
//
// Session rows are typed once from the Store's rows; a column that is null or
// unreadable costs that field only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavrolin/records/config.h"
#include "tavrolin/records/session_row.h"
#include "tavrolin/reporting/grouping.h"
#include "tavrolin/reporting/live_usage.h"
#include "tavrolin/reporting/report_row.h"
#include "tavrolin/usage_tools/usage_tools.h"
#include "tavrolin/util/json.h"
#include "tavrolin/util/time.h"

namespace tavrolin {
class Store;
}

namespace tavrolin::reporting {

// What one report run reads besides the Store. `now` is the run's one reading
// of the clock, so that every row of a run is judged at the same instant.
// `log_cache` (optional) holds what was read from the tools' log files; it is
// checked against each file on every use, so a long-lived one gives the same
// answers as reading afresh.
struct ReportContext {
  const Settings& settings;
  usage_tools::UsageFetcher& fetcher;
  const detectors::DetectorsByTool& detectors;
  util::Micros now = util::now_micros();
  logs::LogCache* log_cache = nullptr;
  // Whether a Claude conversation continued under a new id is looked up in
  // its logs, so that its runs make one row. A reader that answers from the
  // database alone goes without: each id is then a conversation of its own
  // (the same tokens and cost, in as many rows as there are ids).
  bool find_chains_in_logs = true;
};

// Session row id -> live usage record, for open rows only.
using LiveOverlay = std::map<std::int64_t, figures::NormalizedUsage>;

// Whether a day's rows include the noise rows (too short, unsupported).
enum class Noise { Hide, Include };

// The rows of a local date (open or closed, oldest first) and how many noise
// rows were left out (none with Noise::Include).
struct DaySessions {
  std::vector<SessionRow> rows;
  std::int64_t hidden_noise = 0;
};

// Store failures propagate.
DaySessions get_sessions_for_date(Store& store, const std::string& target_date, Noise noise = Noise::Hide);

// Live records for the open rows, newest start first; a conversation taken by
// a newer open row is not offered to an older one. One fetch per source and
// day window for the whole call.
LiveOverlay compute_live_overlay(const ReportContext& ctx, const std::vector<SessionRow>& sessions);

// The report row of a session row; `live` is its live record or null.
ReportRow enriched_row(const ReportContext& ctx, const SessionRow& session, const figures::NormalizedUsage* live);
// enriched_row of every session, with its live record of `overlay` where it has one.
std::vector<ReportRow> enriched_rows(const ReportContext& ctx, const std::vector<SessionRow>& sessions,
                                     const LiveOverlay& overlay);

// Each detector's tool_name mapped to its ccusage slug (absent without one).
SlugMap slug_map(const detectors::DetectorsByTool& detectors);

// The real continued-conversation lookup of the tools' logs.
ChainGroupsFn log_chain_groups(const Settings& settings, logs::LogCache* log_cache = nullptr);
// That lookup, or none when the context does not read the logs for it.
ChainGroupsFn chain_groups_of(const ReportContext& ctx);

// The day's process rows grouped by conversation (before with_usage), with no
// per-conversation rows in place of a tool's process rows: the tray's "Today".
std::vector<ReportRow> grouped_process_rows(const ReportContext& ctx, Store& store, const std::string& date);

}  // namespace tavrolin::reporting
