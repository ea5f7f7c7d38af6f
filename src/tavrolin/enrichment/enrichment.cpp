#include "tavrolin/enrichment/enrichment.h"

#include <algorithm>
#include <cmath>

#include "platform/local_time.h"
#include "tavrolin/figures/normalize.h"
#include "tavrolin/figures/surface.h"
#include "tavrolin/records/store.h"
#include "tavrolin/records/store_columns.h"
#include "tavrolin/records/usage_entry.h"

namespace tavrolin::enrichment {

namespace {

// The day slicer of the detector's own log reader (its usage_slice_slug).
std::optional<std::string> local_slice_slug(const detectors::BaseDetector* detector) {
  if (!detector) return std::nullopt;
  return detector->usage_slice_slug;
}

}  // namespace

// The member mutex guards just the map and is released on return, so waiting for one tool's lock
// does not block requests for another's. Entries are not removed, which keeps the reference valid
// as long as this object lives.
std::mutex& ClaimLocks::for_tool(const std::string& tool) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& slot = locks_[tool];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

namespace {

// Written with blanked figures: a split of figures that are gone.
const ModelSplit kNoSplit;

// Names no usage columns; a caller that must clear old figures appends them itself.
ColumnValues status_only(std::string_view status) {
  return {{"enrichment_status", std::string(status)}, {"enrichment_source", null_value()}};
}

ColumnValues result_columns(const std::pair<std::string, figures::NormalizedUsage>& result, std::string_view source) {
  ColumnValues cols = {{"enrichment_status", result.first},
                       {"enrichment_source", std::string(source)}};
  for (auto& column : result.second.columns()) cols.push_back(std::move(column));
  return cols;
}

}  // namespace

void enrich_session(const EnrichmentContext& ctx, Store& store, const detectors::DetectorsByTool& detectors_by_tool,
                    std::int64_t session_id) {
  auto stored = store.get_session(session_id);
  if (!stored) return;
  const SessionRow session = read_session_row(*stored);

  // Desktop apps start helpers that live a second or two: they must not take
  // a real conversation's total.
  if (const auto& duration = session.duration_seconds;
      duration && *duration < ctx.settings.enrichment_min_duration_seconds) {
    store.update_enrichment(session_id, status_only(STATUS_TOO_SHORT));
    return;
  }

  const std::string tool = session.tool.value_or("");
  const detectors::BaseDetector* detector = nullptr;
  if (auto it = detectors_by_tool.find(tool); it != detectors_by_tool.end()) detector = it->second.get();
  const auto ccusage_slug = detector ? detector->ccusage_slug : std::nullopt;
  const auto aiusage_slug = detector ? detector->aiusage_slug : std::nullopt;
  const bool local_reader =
      detector && detector->has_capability(detectors::Capability::LocalUsageSessions);
  if (!ccusage_slug && !aiusage_slug && !local_reader) {
    store.update_enrichment(session_id, status_only(STATUS_UNSUPPORTED));
    return;
  }

  const auto& started_at = session.started_at;
  const auto& ended_at = session.ended_at;
  std::optional<std::string_view> ended_view;
  if (ended_at) ended_view = *ended_at;
  const auto window = started_at ? figures::session_date_range(*started_at, ended_view) : std::nullopt;
  if (!window) throw std::runtime_error("session row without a readable start");
  // The tools are asked for the days as text.
  const std::string since = window->since_text(), until = window->until_text();

  bool failed = false;

  // Matching and writing under the tool's lock: the claimed set read here
  // already holds whatever another worker wrote for this tool.
  std::vector<std::int64_t> released_rows;
  auto match_under_lock = [&](const UsageEntries& entries, std::string_view source,
                              const std::optional<std::string>& slug) {
    const std::set<std::string> claimed = store.claimed_external_ids(tool, session_id);
    figures::ResolveOptions opts;
    opts.claimed = &claimed;
    if (slug) {
      opts.slug = slug;
      opts.window = *window;
    }
    auto result = figures::resolve_session_usage(ctx.settings, entries, session, opts);
    if (!result) return false;
    // Where day windows overlap the earlier row keeps the id: a later row
    // holding it gives it up first (its slice would share replies with this
    // one) and is enriched again to find its own.
    if (const auto& id = result->second.conversation_id) {
      for (std::int64_t later : store.later_claims_of(tool, session_id, *id)) {
        released_rows.push_back(later);
        ColumnValues released = {{"enrichment_status", std::string("pending")},
                                 {"enrichment_source", null_value()}};
        for (auto col : detail::BLANK_USAGE) released.emplace_back(std::string(col), null_value());
        store.update_enrichment(later, released, &kNoSplit);
      }
    }
    store.update_enrichment(session_id, result_columns(*result, source), &result->second.model_split);
    return true;
  };

  auto match_and_write = [&](const UsageEntries& entries, std::string_view source,
                             const std::optional<std::string>& slug) {
    {
      std::lock_guard<std::mutex> lock(ctx.claim_locks.for_tool(tool));
      if (!match_under_lock(entries, source, slug)) return false;
    }
    if (ctx.released)
      for (std::int64_t id : released_rows) ctx.released(id);
    return true;
  };

  if (local_reader) {
    std::optional<UsageEntries> entries;
    try {
      entries = detector->local_usage_sessions(*window);
    } catch (const std::exception&) {
      failed = true;  // the tool's own reader failed (its files, their contents)
    }
    if (entries && match_and_write(*entries, SOURCE_LOCAL, local_slice_slug(detector))) return;
  }

  // One usage tool's answer; a failed run only marks the outcome "error".
  auto ask = [&](auto fetch, const std::string& slug) -> std::optional<UsageEntries> {
    try {
      return (ctx.fetcher.*fetch)(slug, since, until);
    } catch (const EnrichmentRunError&) {
      failed = true;
      return std::nullopt;
    }
  };

  if (ccusage_slug) {
    std::optional<UsageEntries> entries = ask(&usage_tools::UsageFetcher::fetch_ccusage_sessions, *ccusage_slug);
    if (entries) {
      entries = figures::filter_by_surface(ctx.settings, *entries, *ccusage_slug, detector, session);
      if (match_and_write(*entries, SOURCE_CCUSAGE, ccusage_slug)) return;
    }
  }

  if (aiusage_slug) {
    std::optional<UsageEntries> entries = ask(&usage_tools::UsageFetcher::fetch_aiusage_sessions, *aiusage_slug);
    if (entries && match_and_write(*entries, SOURCE_AIUSAGE, std::nullopt)) return;
  }

  ColumnValues cols = status_only(failed ? STATUS_ERROR : STATUS_NO_DATA);
  for (auto col : detail::BLANK_USAGE) cols.emplace_back(std::string(col), null_value());
  store.update_enrichment(session_id, cols, &kNoSplit);
}

}  // namespace tavrolin::enrichment
