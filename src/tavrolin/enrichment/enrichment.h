// enrichment/: attaching tokens, cost and models to closed sessions
// (asking the sources, writing the outcome, the worker pool).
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
#include "tavrolin/figures/matching.h"
#include "tavrolin/figures/normalize.h"
#include "tavrolin/logs/log_readers.h"
#include "tavrolin/records/config.h"
#include "tavrolin/records/session_row.h"
#include "tavrolin/records/store_columns.h"
#include "tavrolin/records/usage_entry.h"
#include "tavrolin/usage_tools/usage_tools.h"
#include "tavrolin/util/json.h"
#include "tavrolin/util/time.h"

namespace tavrolin::records {
class Store;
class Row;
}  // namespace tavrolin::records

namespace tavrolin::enrichment {

using util::Json;

// Enrichment statuses written by this module (besides the two a match gives,
// figures/matching.h), and the sources written with a match.
inline constexpr std::string_view STATUS_TOO_SHORT = "too_short";
inline constexpr std::string_view STATUS_UNSUPPORTED = "unsupported";
inline constexpr std::string_view STATUS_NO_DATA = "no_data";
inline constexpr std::string_view STATUS_ERROR = "error";
inline constexpr std::string_view SOURCE_LOCAL = "local";
inline constexpr std::string_view SOURCE_CCUSAGE = "ccusage";
inline constexpr std::string_view SOURCE_AIUSAGE = "aiusage";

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
  const records::Settings& settings;
  usage_tools::UsageFetcher& fetcher;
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
void enrich_session(const EnrichmentContext& ctx, records::Store& store, const detection::detectors::DetectorsByTool& detectors_by_tool,
                    std::int64_t session_id);

// Exposed for tests.
namespace detail {

// The columns blanked together with "no_data" and "error".
using tavrolin::records::BLANK_USAGE;

}  // namespace detail

}  // namespace tavrolin::enrichment
