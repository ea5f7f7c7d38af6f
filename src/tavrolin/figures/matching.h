// Choosing the usage entry that belongs to a session, and the time arithmetic
// the choice needs: shared by the enrichment of a closed row and by the live
// overlay of a running one.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavrolin/figures/normalize.h"
#include "tavrolin/logs/log_readers.h"
#include "tavrolin/records/config.h"
#include "tavrolin/records/session_row.h"
#include "tavrolin/records/usage_entry.h"
#include "tavrolin/util/json.h"
#include "tavrolin/util/time.h"

namespace tavrolin::figures {

using util::Json;

// The enrichment statuses a match gives.
inline constexpr std::string_view STATUS_MATCHED = "matched";
inline constexpr std::string_view STATUS_APPROXIMATE_DAILY = "approximate_daily";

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
  logs::LogCache* log_cache = nullptr;              // shared by one report run, or none
};

// Chooses the session's entry among `entries` (project filter, claim filter,
// resume id, containment, single undatable candidate) and returns its status
// ("matched" or "approximate_daily") with the chosen entry normalized and
// sliced; nothing when no entry belongs to the session.
std::optional<std::pair<std::string, NormalizedUsage>> resolve_session_usage(const Settings& settings,
                                                                             const UsageEntries& entries,
                                                                             const SessionRow& session,
                                                                             const ResolveOptions& options = {});

// Exposed for tests.
namespace detail {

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

}  // namespace tavrolin::figures
