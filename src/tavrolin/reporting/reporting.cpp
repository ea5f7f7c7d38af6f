/*
 * Builds a day's report rows from its stored sessions. The sessions are read and stripped of
 * noise, the open ones are matched with live usage, and each session is merged with its live
 * record, if any, into one row. The tray's path then groups those rows by conversation. The
 * context's single clock reading is used throughout, so open rows of one run are measured to the
 * same instant. The overlay is keyed by session id and should be computed from the same sessions
 * that are then enriched.
 */
#include "tavrolin/reporting/reporting.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "tavrolin/detection/terminal.h"
#include "tavrolin/logs/log_readers.h"
#include "tavrolin/records/store_columns.h"
#include "tavrolin/reporting/store_rows.h"

namespace tavrolin::reporting {

using records::SessionRow;
using util::Json;

namespace {

// True when `source` is "desktop" or the terminal is a desktop-app label.
bool origin_is_desktop(const std::optional<std::string>& source, const std::optional<std::string>& terminal) {
  return source == "desktop" || detection::is_desktop(terminal);
}

}  // namespace

DaySessions get_sessions_for_date(records::Store& store, const std::string& target_date, Noise noise) {
  std::vector<SessionRow> rows = store_sessions_for_date(store, target_date);
  if (noise == Noise::Include) return {std::move(rows), 0};
  std::vector<SessionRow> kept;
  std::int64_t hidden = 0;
  for (SessionRow& r : rows) {
    // A row with no status yet is kept, since only a status listed as noise hides it. Five rows
    // with one "lost" and one "too_short" give three kept and a hidden count of 2.
    if (r.enrichment_status && is_noise_status(*r.enrichment_status))
      ++hidden;
    else
      kept.push_back(std::move(r));
  }
  return {std::move(kept), hidden};
}

LiveOverlay compute_live_overlay(const ReportContext& ctx, const std::vector<SessionRow>& sessions) {
  // Pointers let the rows be reordered without copying them or disturbing the caller's order; they
  // stay valid because sessions is not changed here.
  std::vector<const SessionRow*> open;
  for (const SessionRow& r : sessions)
    if (r.is_open()) open.push_back(&r);
  // A newer session's window is narrower, so it takes its own conversation
  // before an older, wider window can.
  std::stable_sort(open.begin(), open.end(), [](const SessionRow* a, const SessionRow* b) {
    // A start that is missing or unreadable sorts as the oldest, so such a row chooses its
    // conversation last. The stable sort keeps equal starts in their given order.
    auto sa = as_utc(a->started_at);
    auto sb = as_utc(b->started_at);
    return sa.value_or(INT64_MIN) > sb.value_or(INT64_MIN);
  });

  // Both are shared by all the lookups of this call: the cache carries fetched entries from one
  // row to the next, and excluded carries the conversations already taken.
  EntriesCache cache;
  std::set<std::string> excluded;
  LiveOverlay overlay;
  for (const SessionRow* row : open) {
    const auto& id = row->id;
    // The overlay is keyed by id, so a row without one could not be found again.
    if (!id) continue;
    auto live = live_usage_for_session(ctx.settings, ctx.fetcher, ctx.detectors, *row, &cache, &excluded, ctx.now,
                                       ctx.log_cache);
    // A record without a token total is dropped before its conversation is marked as taken, which
    // leaves that conversation open to an older row.
    if (!live || records::is_null(live->tokens.total())) continue;
    // This must come before the move below, which may empty the record's conversation id.
    if (live->conversation_id) excluded.insert(*live->conversation_id);
    overlay[*id] = std::move(*live);
  }
  return overlay;
}

ReportRow enriched_row(const ReportContext& ctx, const SessionRow& session, const figures::NormalizedUsage* live) {
  ReportRow r;
  r.id = session.id.value_or(0);
  const auto tool = session.tool.value_or("");
  const auto& source = session.source;
  const bool open = session.is_open();
  if (live) {
    // Live token figures replace the stored ones as a set; a figure missing from the live record
    // is not filled in from the session.
    r.tokens = records::map_figures<std::optional<std::int64_t>>(live->tokens, records::count_value);
  } else {
    r.tokens = session.tokens;
  }
  r.cost_usd = session.cost_usd;
  r.premium_requests = session.premium_requests;
  r.status = session.enrichment_status.value_or("pending");
  r.model = session.models;
  r.conversation_id = session.enrichment_external_id;
  r.repo = session.repo;
  if (live) {
    // Unlike the tokens, cost, model, conversation and repo are replaced one by one, and only
    // where the live record has a value. A stored cost of 1.20 therefore survives a live record
    // without a cost.
    if (auto cost = records::real_value(live->cost_usd)) r.cost_usd = cost;
    if (live->premium_requests) r.premium_requests = live->premium_requests;
    r.status = "live";
    r.is_live = true;
    if (const auto& models = live->models; models && !models->empty()) r.model = models;
    if (live->conversation_id) r.conversation_id = live->conversation_id;
    if (const auto& repo = live->repo; repo && !repo->empty()) r.repo = repo;
  }
  r.display_status = display_status(r.status);
  // Tokens the usage tool priced at nothing (a proxy, a local model, one newer
  // than its price list) are unpriced: their cost is unknown, never $0.00.
  if (r.cost_usd && *r.cost_usd == 0.0 && r.tokens.total().value_or(0) > 0) {
    r.cost_usd.reset();
    r.unpriced = true;
  }

  r.tier = session.tier;
  // A stored tier wins. The detector is asked only for an open session, so a closed one without a
  // tier stays null.
  if (!r.tier && open) {
    if (auto it = ctx.detectors.find(tool); it != ctx.detectors.end() && it->second)
      r.tier = it->second->account_tier();
  }

  const auto& terminal = session.terminal;
  std::string raw_terminal = terminal && !terminal->empty() ? *terminal : std::string("unknown");
  const bool desktop = origin_is_desktop(source, raw_terminal);
  r.origin = desktop ? "desktop" : "cli";
  // A browser source takes precedence for the terminal label only; origin and tool name still
  // follow the desktop test. A "desktop" source with an empty terminal gives "desktop" for both
  // fields.
  r.terminal = source == "browser" ? "browser" : desktop ? "desktop" : raw_terminal;
  r.tool = surface_tool_name(tool, desktop);
  r.command = session.command;
  r.started_at = session.started_at;
  r.ended_at = session.ended_at;
  r.duration_seconds = session.duration_seconds;
  // A stored duration is preferred; otherwise it is derived from the timestamps, up to ctx.now for
  // a row with no end.
  if (!r.duration_seconds) r.duration_seconds = span_seconds(r.started_at, r.ended_at, ctx.now);
  r.api_equivalent_usd = session.api_equivalent_usd;
  r.sessions = 1;
  return r;
}

SlugMap slug_map(const detection::detectors::DetectorsByTool& detectors) {
  SlugMap out;
  for (const auto& [name, d] : detectors)
    if (d && d->ccusage_slug) out[name] = *d->ccusage_slug;
  return out;
}

ChainGroupsFn log_chain_groups(const records::Settings& settings, logs::LogCache* log_cache) {
  // The returned function holds settings by reference and log_cache as a bare pointer, so both
  // must outlive it.
  return [&settings, log_cache](const std::string& slug, const std::vector<std::string>& ids) {
    return logs::chain_groups(settings, slug, ids, log_cache);
  };
}

ChainGroupsFn chain_groups_of(const ReportContext& ctx) {
  // An empty function stands for "no lookup", which is what the grouping receives when the logs
  // are not to be read for chains.
  return ctx.find_chains_in_logs ? log_chain_groups(ctx.settings, ctx.log_cache) : ChainGroupsFn{};
}

std::vector<ReportRow> enriched_rows(const ReportContext& ctx, const std::vector<SessionRow>& sessions,
                                     const LiveOverlay& overlay) {
  std::vector<ReportRow> rows;
  rows.reserve(sessions.size());
  for (const SessionRow& s : sessions) {
    // Points into the overlay, and stays null for a session that has no id or no live record.
    const figures::NormalizedUsage* live = nullptr;
    if (s.id)
      if (auto it = overlay.find(*s.id); it != overlay.end()) live = &it->second;
    rows.push_back(enriched_row(ctx, s, live));
  }
  return rows;
}

std::vector<ReportRow> grouped_process_rows(const ReportContext& ctx, records::Store& store, const std::string& date) {
  auto [sessions, hidden] = get_sessions_for_date(store, date);
  // The temporary overlay lives until this statement ends, long enough for the pointers that
  // enriched_rows takes into it.
  const std::vector<ReportRow> rows = enriched_rows(ctx, sessions, compute_live_overlay(ctx, sessions));
  return group_by_conversation(rows, slug_map(ctx.detectors), chain_groups_of(ctx), ctx.now);
}

}  // namespace tavrolin::reporting
