// enrichment/: attaching tokens, cost and models to closed sessions
// (normalizing, slicing, matching, the worker pool).
//
// Attaching usage to a closed session: ask the sources its detector declares
// (its own log reader, then ccusage, then aiusage), pick the usage entry that
// belongs to the session, cut it to the session's days and write the figures
// and an enrichment status onto the row.
//
// A session, as read here, is a typed session row (a stored row, or the
// running session the live overlay matches with the current time as its end).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavrolin/detection/detectors/base.h"
#include "tavrolin/enrichment/normalize.h"
#include "tavrolin/logs/log_readers.h"
#include "tavrolin/records/config.h"
#include "tavrolin/records/session_row.h"
#include "tavrolin/records/store_columns.h"
#include "tavrolin/records/usage_entry.h"
#include "tavrolin/usage_tools/usage_tools.h"
#include "tavrolin/util/json.h"
#include "tavrolin/util/time.h"

namespace tavrolin {
class Store;
class Row;
}  // namespace tavrolin

namespace tavrolin::usage {

using util::Json;

// Enrichment statuses written by this module, and the sources written with a match.
inline constexpr std::string_view STATUS_TOO_SHORT = "too_short";
inline constexpr std::string_view STATUS_UNSUPPORTED = "unsupported";
inline constexpr std::string_view STATUS_MATCHED = "matched";
inline constexpr std::string_view STATUS_APPROXIMATE_DAILY = "approximate_daily";
inline constexpr std::string_view STATUS_NO_DATA = "no_data";
inline constexpr std::string_view STATUS_ERROR = "error";
inline constexpr std::string_view SOURCE_LOCAL = "local";
inline constexpr std::string_view SOURCE_CCUSAGE = "ccusage";
inline constexpr std::string_view SOURCE_AIUSAGE = "aiusage";

inline constexpr std::string_view RESUME_FLAG = "--resume";

// Timestamp text to an instant: null or empty text and unparsable text give
// nothing; "Z" reads as "+00:00"; a value without an offset is UTC.
std::optional<util::Micros> parse_timestamp_json(const Json& text);  // the same for a JSON value
std::optional<util::Micros> parse_timestamp(std::string_view text);

// The session's window of local days: from the day of its start through the
// day of its end (the start's when it has none). Nothing when the start does
// not parse.
std::optional<util::DayWindow> session_date_range(std::string_view started_at,
                                                  std::optional<std::string_view> ended_at);

struct ActivitySpan {
  util::Micros first = 0;
  util::Micros last = 0;
};

// (first activity or last activity, last activity); nothing without a
// parsable last activity.
std::optional<ActivitySpan> activity_span(const UsageEntry& entry);

// Narrows candidates for a running session (the live overlay supplies it).
using StaleFilter = std::function<UsageEntries(const UsageEntries&)>;

struct ResolveOptions {
  const std::set<std::string>* claimed = nullptr;  // ids held by other rows
  std::optional<std::string> slug;                  // day slicer of the chosen entry
  std::optional<util::DayWindow> window;            // the days the chosen entry is cut to
  StaleFilter prefer_fresh;                         // set only by the live overlay
  LogCache* log_cache = nullptr;                    // shared by one report run, or none
};

// Chooses the session's entry among `entries` (project filter, claim filter,
// resume id, containment, single undatable candidate) and returns its status
// ("matched" or "approximate_daily") with the chosen entry normalized and
// sliced; nothing when no entry belongs to the session.
std::optional<std::pair<std::string, NormalizedUsage>> resolve_session_usage(const Settings& settings,
                                                                             const UsageEntries& entries,
                                                                             const SessionRow& session,
                                                                             const ResolveOptions& options = {});

// One lock per tool name. Claims are per tool, so the read of the claimed
// set, the match and the write of one tool's row happen under that tool's
// lock: two rows of one tool enriched at once on two workers can then never
// take the same entry, while the slow usage-tool runs stay outside the lock.
class ClaimLocks {
 public:
  std::mutex& for_tool(const std::string& tool);

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> locks_;
};

// What an enrichment needs besides the row: the settings, the one way to run
// a usage tool, and the claim locks shared by every worker writing this
// database. All must outlive the calls.
struct EnrichmentContext {
  const Settings& settings;
  UsageFetcher& fetcher;
  ClaimLocks& claim_locks;
  // Called, once the claim is written, with every row that gave its id up to
  // this one (left "pending" without figures): the scheduler queues them so
  // that they find their own entry without waiting for the next sweep.
  std::function<void(std::int64_t session_id)> released = nullptr;
};

// Enriches the closed row `session_id` and writes its outcome (status,
// source, figures) with one update_enrichment. A row that does not exist is
// left alone. Failures of a source (a usage-tool run, the detector's own
// reader) only turn "no_data" into "error"; any other failure (the store)
// propagates and nothing is written.
void enrich_session(const EnrichmentContext& ctx, Store& store, const detectors::DetectorsByTool& detectors_by_tool,
                    std::int64_t session_id);

// Exposed for tests.
namespace detail {

// The columns blanked together with "no_data" and "error".
inline constexpr std::array<std::string_view, 10> BLANK_USAGE = {
    ENRICHMENT_EXTERNAL_ID, TOKENS_INPUT, TOKENS_OUTPUT, TOKENS_CACHE_READ, TOKENS_CACHE_CREATION,
    TOKENS_TOTAL,           COST_USD,     MESSAGES,      MODELS,            PREMIUM_REQUESTS};

// The overlapping entry whose activity lies most inside the session's
// lifetime, ties going to the last activity nearest the session's end, then to
// the earlier entry. Nothing when none overlaps or `started_at` does not parse.
const UsageEntry* pick_by_containment(const std::vector<const UsageEntry*>& entries,
                                std::string_view started_at,
                                std::optional<std::string_view> ended_at,
                                double grace_seconds);

// The candidate whose id follows "--resume" (as the next word or after "=")
// on the command line; nothing for a redaction placeholder ("<...").
const UsageEntry* resumed_conversation(const std::optional<std::string>& command,
                                       const std::vector<const UsageEntry*>& candidates);

// The project key the usage tools derive from a folder: "/" and "_" become
// "-", and on Windows "\" and ":" too.
std::string normalize_repo_path(std::string_view repo, bool windows);

}  // namespace detail

}  // namespace tavrolin::usage
