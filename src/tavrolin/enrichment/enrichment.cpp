#include "tavrolin/enrichment/enrichment.h"

#include <algorithm>
#include <cmath>

#include "platform/local_time.h"
#include "tavrolin/enrichment/normalize.h"
#include "tavrolin/enrichment/surface.h"
#include "tavrolin/records/store.h"
#include "tavrolin/records/store_columns.h"
#include "tavrolin/records/usage_entry.h"

namespace tavrolin::usage {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !is_space(s[j])) ++j;
    if (j > i) words.push_back(s.substr(i, j - i));
    i = j;
  }
  return words;
}

// True interval intersection with `grace_seconds` of slack on both sides.
bool span_overlaps(const ActivitySpan& span, util::Micros started, util::Micros ended,
                   double grace_seconds) {
  const auto grace = static_cast<util::Micros>(std::llround(grace_seconds * 1e6));
  return span.first <= ended + grace && span.last >= started - grace;
}

// The day slicer of the detector's own log reader (its usage_slice_slug).
std::optional<std::string> local_slice_slug(const detectors::BaseDetector* detector) {
  if (!detector) return std::nullopt;
  return detector->usage_slice_slug;
}

}  // namespace

std::optional<util::Micros> parse_timestamp(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return util::parse_iso(text);
}

std::optional<util::Micros> parse_timestamp_json(const Json& text) {
  if (!text.is_string()) return std::nullopt;
  return parse_timestamp(std::string_view(text.get_ref<const std::string&>()));
}

std::optional<util::DayWindow> session_date_range(std::string_view started_at,
                                                  std::optional<std::string_view> ended_at) {
  auto start = parse_timestamp(started_at);
  if (!start) return std::nullopt;
  util::Micros end = *start;
  if (ended_at) {
    if (auto e = parse_timestamp(*ended_at)) end = *e;
  }
  return util::parse_day_window(platform::local_date(*start),
                                util::add_days(platform::local_date(end), 1).value_or(""));
}

std::optional<ActivitySpan> activity_span(const UsageEntry& entry) {
  auto last = entry.last_activity ? parse_timestamp(*entry.last_activity) : std::nullopt;
  if (!last) return std::nullopt;
  auto first = entry.first_activity ? parse_timestamp(*entry.first_activity) : std::nullopt;
  return ActivitySpan{first.value_or(*last), *last};
}

namespace detail {

const UsageEntry* pick_by_containment(const std::vector<const UsageEntry*>& entries,
                                std::string_view started_at,
                                std::optional<std::string_view> ended_at,
                                double grace_seconds) {
  auto started = parse_timestamp(started_at);
  if (!started) return nullptr;
  util::Micros ended = *started;
  if (ended_at) {
    if (auto e = parse_timestamp(*ended_at)) ended = *e;
  }
  const UsageEntry* best = nullptr;
  double best_c = 0.0, best_neg_d = 0.0;
  for (const UsageEntry* entry : entries) {
    auto span = activity_span(*entry);
    if (!span || !span_overlaps(*span, *started, ended, grace_seconds)) continue;
    const double length = util::seconds_between(span->first, span->last);
    const double overlap = std::max(
        0.0, util::seconds_between(std::max(span->first, *started), std::min(span->last, ended)));
    const double c = length <= 0 ? 1.0 : overlap / length;
    const double neg_d = -std::fabs(util::seconds_between(ended, span->last));
    if (!best || c > best_c || (c == best_c && neg_d > best_neg_d)) {
      best = entry;
      best_c = c;
      best_neg_d = neg_d;
    }
  }
  return best;
}

const UsageEntry* resumed_conversation(const std::optional<std::string>& command,
                                       const std::vector<const UsageEntry*>& candidates) {
  const auto& text = command;
  if (!text || text->find(RESUME_FLAG) == std::string::npos) return nullptr;
  const auto words = split_words(*text);
  std::string_view value;
  const std::string prefix = std::string(RESUME_FLAG) + "=";
  for (std::size_t i = 0; i < words.size() && value.empty(); ++i) {
    if (words[i].substr(0, prefix.size()) == prefix) {
      value = words[i].substr(prefix.size());
    } else if (words[i] == RESUME_FLAG && i + 1 < words.size()) {
      value = words[i + 1];
    }
  }
  if (value.empty() || value.front() == '<') return nullptr;
  for (const UsageEntry* c : candidates) {
    if (c->id && *c->id == value) return c;
  }
  return nullptr;
}

std::string normalize_repo_path(std::string_view repo, bool windows) {
  std::string key(repo);
  for (char& c : key) {
    if (c == '/' || c == '_' || (windows && (c == '\\' || c == ':'))) c = '-';
  }
  return key;
}

}  // namespace detail

std::optional<std::pair<std::string, NormalizedUsage>> resolve_session_usage(const Settings& settings,
                                                                             const UsageEntries& entries,
                                                                             const SessionRow& session,
                                                                             const ResolveOptions& options) {
  // Project filter: a session in a real folder keeps only that folder's
  // entries and those that name no project.
  std::optional<std::string> repo_key;
  if (const auto& repo = session.repo; repo && !repo->empty() && *repo != "/") {
    repo_key = detail::normalize_repo_path(*repo, settings.is_windows);
  }
  UsageEntries kept;
  for (const UsageEntry& entry : entries) {
    if (repo_key) {
      const auto& project = entry.project_path;
      if (project && !project->empty() &&
          detail::normalize_repo_path(*project, settings.is_windows) != *repo_key) {
        continue;
      }
    }
    // Claim filter: an entry another row of the tool holds is never offered.
    if (options.claimed && !options.claimed->empty()) {
      if (entry.id && options.claimed->count(*entry.id)) continue;
    }
    kept.push_back(entry);
  }
  if (options.prefer_fresh) kept = options.prefer_fresh(kept);

  std::vector<const UsageEntry*> candidates;
  candidates.reserve(kept.size());
  for (const UsageEntry& e : kept) candidates.push_back(&e);

  auto normalized = [&](const UsageEntry& entry) {
    return normalize_entry(settings, entry, options.slug, options.window, options.log_cache);
  };

  if (const UsageEntry* hit = detail::resumed_conversation(session.command, candidates)) {
    return std::make_pair(std::string(STATUS_MATCHED), normalized(*hit));
  }
  const auto& started = session.started_at;
  const auto& ended = session.ended_at;
  if (started) {
    std::optional<std::string_view> ended_view;
    if (ended) ended_view = *ended;
    if (const UsageEntry* hit = detail::pick_by_containment(candidates, *started, ended_view,
                                              settings.enrichment_overlap_grace_seconds)) {
      return std::make_pair(std::string(STATUS_MATCHED), normalized(*hit));
    }
  }
  if (candidates.size() == 1 && !activity_span(*candidates.front())) {
    return std::make_pair(std::string(STATUS_APPROXIMATE_DAILY), normalized(*candidates.front()));
  }
  return std::nullopt;
}

}  // namespace tavrolin::usage

// ---- Enriching one stored row ------------------------------------------------

namespace tavrolin::usage {

std::mutex& ClaimLocks::for_tool(const std::string& tool) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& slot = locks_[tool];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

namespace {

ColumnValues status_only(std::string_view status) {
  return {{"enrichment_status", std::string(status)}, {"enrichment_source", null_value()}};
}

ColumnValues result_columns(const std::pair<std::string, NormalizedUsage>& result, std::string_view source) {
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
  const auto window = started_at ? session_date_range(*started_at, ended_view) : std::nullopt;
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
    ResolveOptions opts;
    opts.claimed = &claimed;
    if (slug) {
      opts.slug = slug;
      opts.window = *window;
    }
    auto result = resolve_session_usage(ctx.settings, entries, session, opts);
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
        store.update_enrichment(later, released);
      }
    }
    store.update_enrichment(session_id, result_columns(*result, source));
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
    std::optional<UsageEntries> entries = ask(&UsageFetcher::fetch_ccusage_sessions, *ccusage_slug);
    if (entries) {
      entries = filter_by_surface(ctx.settings, *entries, *ccusage_slug, detector, session);
      if (match_and_write(*entries, SOURCE_CCUSAGE, ccusage_slug)) return;
    }
  }

  if (aiusage_slug) {
    std::optional<UsageEntries> entries = ask(&UsageFetcher::fetch_aiusage_sessions, *aiusage_slug);
    if (entries && match_and_write(*entries, SOURCE_AIUSAGE, std::nullopt)) return;
  }

  ColumnValues cols = status_only(failed ? STATUS_ERROR : STATUS_NO_DATA);
  for (auto col : detail::BLANK_USAGE) cols.emplace_back(std::string(col), null_value());
  store.update_enrichment(session_id, cols);
}

}  // namespace tavrolin::usage
