/*
 * Finds usage figures for display, either for one running session or for each conversation of a
 * day. live_usage_for_session checks the session and its detector, gets the entries from the
 * cache, the detector's reader or the fetcher, narrows them by surface and excluded ids, and has
 * the matcher resolve them against a copy of the session that ends now. conversations_for_day
 * fetches once, normalizes entry by entry and drops those without tokens. The first turns failures
 * into no figure, the second lets a failed fetch through to its caller.
 */
#include "tavrolin/reporting/live_usage.h"

#include "tavrolin/figures/matching.h"
#include "tavrolin/figures/normalize.h"
#include "tavrolin/figures/surface.h"
#include "tavrolin/records/store_columns.h"
#include "tavrolin/usage_tools/usage_rules.h"

namespace tavrolin::reporting {

using records::Settings;
using records::UsageEntries;
using records::UsageEntry;
using util::Json;

namespace {

// A total that holds neither an integer nor a double counts as nothing spent.
bool nonzero_tokens(const figures::NormalizedUsage& record) {
  if (const auto* i = std::get_if<std::int64_t>(&record.tokens.total())) return *i != 0;
  if (const auto* d = std::get_if<double>(&record.tokens.total())) return *d != 0.0;
  return false;
}

}  // namespace

namespace detail {

UsageEntries drop_stale_for_live(const Settings& settings, const UsageEntries& entries,
                                        util::Micros now) {
  if (entries.size() < 2) return entries;
  // With a window of 600 seconds, an entry last active 600 seconds ago stays and one last active
  // 601 seconds ago goes. An entry whose span is unknown stays, because nothing shows that it is
  // stale.
  const double window = settings.conversation_live_window_seconds;
  UsageEntries kept;
  for (const UsageEntry& e : entries) {
    auto span = figures::activity_span(e);
    if (!span || util::seconds_between(span->last, now) <= window) kept.push_back(e);
  }
  // When every entry is stale the full list goes back, so this step alone never leaves the matcher
  // without candidates.
  return kept.empty() ? entries : kept;
}

}  // namespace detail

std::optional<figures::NormalizedUsage> live_usage_for_session(const Settings& settings, usage_tools::UsageFetcher& fetcher,
                                           const detection::detectors::DetectorsByTool& detectors, const records::SessionRow& session,
                                           EntriesCache* cache, const std::set<std::string>* exclude_ids,
                                           util::Micros now, logs::LogCache* log_cache) {
  try {
    const auto& tool = session.tool;
    if (!tool) return std::nullopt;
    auto it = detectors.find(*tool);
    if (it == detectors.end() || !it->second) return std::nullopt;
    const detection::detectors::BaseDetector& detector = *it->second;
    const bool has_reader = detector.has_capability(detection::detectors::Capability::LocalUsageSessions);
    const std::optional<std::string>& slug = detector.ccusage_slug;
    // Past this check a detector without a reader is known to have a slug, which the dereferences
    // of slug below rely on.
    if (!has_reader && !slug) return std::nullopt;

    // A desktop app's helper processes of a second or two must not take a
    // real conversation's total.
    const auto& started_text = session.started_at;
    if (!started_text) return std::nullopt;
    auto started = figures::parse_timestamp(std::string_view(*started_text));
    if (!started || util::seconds_between(*started, now) < settings.enrichment_min_duration_seconds)
      return std::nullopt;

    const std::string now_iso = util::format_utc_iso(now);
    auto window = figures::session_date_range(*started_text, std::string_view(now_iso));
    if (!window) return std::nullopt;
    // The key, the reader and the usage tool take the days as text.
    const std::string since = window->since_text(), until = window->until_text();

    // The prefix keeps a tool's own reader apart from a slug of the same text. The days are part
    // of the key, so sessions share a fetch only when their date ranges are equal.
    EntriesKey key{has_reader ? "local:" + *tool : *slug, since, until};
    UsageEntries fetched;
    const UsageEntries* entries = nullptr;
    if (cache) {
      if (auto hit = cache->find(key); hit != cache->end()) entries = &hit->second;
    }
    if (!entries) {
      try {
        fetched = has_reader ? detector.local_usage_sessions(*window)
                             : fetcher.fetch_ccusage_sessions(*slug, since, until);
      } catch (const std::exception&) {
        return std::nullopt;  // the tool's run or its reader failed, nothing cached: the next run asks again
      }
      // The cache takes the entries before any filter for this session, so a later session with
      // the same key starts from the full list. An empty answer is kept as well and is not asked
      // for again. The pointer stays valid because map elements do not move on insertion.
      if (cache)
        entries = &cache->emplace(key, std::move(fetched)).first->second;
      else
        entries = &fetched;
    }

    UsageEntries candidates = figures::filter_by_surface(settings, *entries, slug.value_or(""), &detector, session);

    if (exclude_ids && !exclude_ids->empty()) {
      UsageEntries kept;
      for (UsageEntry& e : candidates) {
        // An entry without an id cannot be named in the excluded set and stays. Moving is allowed
        // here because candidates is this call's own list, not the cached one.
        if (!e.id || !exclude_ids->count(*e.id)) kept.push_back(std::move(e));
      }
      candidates = std::move(kept);
    }

    // The running session, matched as if it ended now.
    records::SessionRow running;
    running.repo = session.repo;
    running.started_at = started_text;
    running.ended_at = now_iso;
    running.command = session.command;

    figures::ResolveOptions options;
    options.slug = has_reader ? detector.usage_slice_slug : slug;
    options.window = *window;
    options.log_cache = log_cache;
    // The callback holds settings by reference, so the options must not be used after this call's
    // settings are gone.
    options.prefer_fresh = [&settings, now](const UsageEntries& list) {
      return detail::drop_stale_for_live(settings, list, now);
    };
    auto resolved = figures::resolve_session_usage(settings, candidates, running, options);
    if (!resolved) return std::nullopt;
    return std::move(resolved->second);
  } catch (const std::exception&) {
    // A usage tool, a log or the store failed. Live figures are a best effort: the row is then shown with its stored figures.
    return std::nullopt;
  }
}

std::vector<DayConversation> conversations_for_day(const Settings& settings, usage_tools::UsageFetcher& fetcher,
                                                   const std::string& slug, const util::DayWindow& window,
                                                   logs::LogCache* log_cache) {
  const std::string since = window.since_text(), until = window.until_text();  // the tool's arguments
  UsageEntries entries = fetcher.fetch_ccusage_sessions(slug, since, until);
  // A slug without rules is handled like any tool without rollouts: no originator, and the first
  // activity comes from the entry alone.
  const usage_tools::UsageRules* rules = usage_tools::usage_rules(slug);
  const bool codex = rules && rules->rollout_meta;
  std::vector<DayConversation> out;
  for (const UsageEntry& entry : entries) {
    const auto& id = entry.id;
    if (!id) continue;
    // One conversation whose logs cannot be read must not hide the others.
    DayConversation record;
    try {
      record.usage = figures::normalize_entry(settings, entry, slug, window, log_cache);
    } catch (const std::exception&) {
      continue;
    }
    // A conversation with nothing spent in the window would be a row of dashes.
    if (!nonzero_tokens(record.usage)) continue;

    Json meta = codex ? figures::read_codex_rollout_meta(settings, *id) : Json::object();

    // For rollouts the first activity inside the window comes first, then the entry's own, then
    // the start of the rollout. Empty text counts as missing at each step, and if all of them fail
    // the field stays unset.
    std::optional<std::string> first;
    if (codex) first = figures::codex_first_activity_in(settings, *id, since, until);
    if (!first || first->empty()) first = entry.first_activity;
    if ((!first || first->empty()) && codex) first = figures::codex_rollout_started(settings, *id);
    if (first && !first->empty()) record.first_activity = first;
    record.last_activity = entry.last_activity;
    record.originator = util::get_string(meta, "originator");
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace tavrolin::reporting
