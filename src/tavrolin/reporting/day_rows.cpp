/*
 * Gathers a day's rows from stored sessions, from per-conversation usage and from what only the
 * logs hold, then sums them on request. Conversation rows take the place of the process rows of
 * replaced tools, log-only rows are sought last because they depend on what is already listed, and
 * group_by_conversation merges what belongs together. Rows that are live or have tokens come
 * first, then open programs without figures as running; ended rows without tokens are dropped.
 */
#include "tavrolin/reporting/day_rows.h"

#include <algorithm>
#include <map>
#include <set>

#include "tavrolin/records/store.h"
#include "tavrolin/reporting/conversations.h"
#include "tavrolin/reporting/ledger_rows.h"
#include "tavrolin/reporting/model_splits.h"
#include "tavrolin/reporting/store_rows.h"

namespace tavrolin::reporting {

namespace {

ReportRow as_running(ReportRow row) {
  row.status = "running";
  row.display_status = "running";
  row.is_live = false;
  return row;
}

// A start that cannot be read counts as the oldest. Both sorts below swap the arguments and so run
// oldest first, which puts such rows in front.
bool newer_first(const ReportRow& a, const ReportRow& b) {
  return as_utc(a.started_at).value_or(INT64_MIN) > as_utc(b.started_at).value_or(INT64_MIN);
}

}  // namespace

bool is_ongoing(const ReportRow& row) { return row.is_live || row.status == "running"; }

DayRows day_rows(const ReportContext& ctx, records::Store& store, const std::string& date) {
  auto [sessions, hidden] = get_sessions_for_date(store, date);
  std::vector<ReportRow> process_rows = enriched_rows(ctx, sessions, compute_live_overlay(ctx, sessions));
  // The splits are attached before grouping, because merge_rows adds up those of the rows it
  // joins.
  attach_model_splits(store, process_rows);

  std::vector<records::SessionRow> open_rows = store_open_sessions(store);
  auto [conv_rows, replaced] = conversation_rows(ctx, sessions, date, &open_rows);

  // A replaced tool's open programs are shown by its live conversations, the
  // oldest first; the programs beyond them (the newest: a program just
  // started has no conversation yet) are running without figures.
  std::map<std::string, std::int64_t> live_conversations;
  for (const ReportRow& r : conv_rows)
    if (r.is_live) ++live_conversations[r.tool];
  std::vector<ReportRow> open_replaced;
  std::vector<ReportRow> combined;
  combined.reserve(process_rows.size() + conv_rows.size());
  // Of a replaced tool only the open programs are set aside; its ended ones are left out, as the
  // conversation rows stand for them.
  for (ReportRow& r : process_rows) {
    if (!replaced.count(r.tool))
      combined.push_back(std::move(r));
    else if (!r.ended_at)
      open_replaced.push_back(std::move(r));
  }
  for (ReportRow& r : conv_rows) combined.push_back(std::move(r));
  // What the logs hold that no row above holds: seen in the logs only.
  for (ReportRow& r : log_only_rows(ledger_records_for_day(store, date), combined, ctx.now))
    combined.push_back(std::move(r));

  std::vector<ReportRow> grouped =
      group_by_conversation(combined, slug_map(ctx.detectors), chain_groups_of(ctx), ctx.now);

  DayRows out;
  out.hidden_noise = hidden;
  std::vector<ReportRow> running;
  for (ReportRow& r : grouped) {
    if (r.is_live || r.tokens.total().value_or(0) > 0)
      out.rows.push_back(std::move(r));
    else if (!r.ended_at)
      running.push_back(as_running(std::move(r)));
  }
  std::stable_sort(open_replaced.begin(), open_replaced.end(),
                   [](const ReportRow& a, const ReportRow& b) { return newer_first(b, a); });
  for (ReportRow& r : open_replaced) {
    // With programs started at 9:00, 10:00 and 11:00 and two live conversations, the first two use
    // up the count and only the 11:00 program is listed as running. A tool without live
    // conversations starts at zero, so all its open programs are listed.
    auto& covered = live_conversations[r.tool];
    if (covered > 0)
      --covered;
    else
      running.push_back(as_running(std::move(r)));
  }
  // Running rows now come from the grouped rows and from the uncovered programs, so they are
  // sorted once more as one list.
  std::stable_sort(running.begin(), running.end(),
                   [](const ReportRow& a, const ReportRow& b) { return newer_first(b, a); });
  for (ReportRow& r : running) out.rows.push_back(std::move(r));
  return out;
}

DayFigures day_figures(const std::vector<ReportRow>& rows) {
  DayFigures f;
  std::set<std::string> going;
  for (const ReportRow& r : rows) {
    ++f.sessions;
    // An unknown cost adds nothing, and each known cost goes into exactly one of the two sums, so
    // they can be added for the day's total.
    if (r.cost_usd) (r.is_live ? f.live_cost : f.final_cost) += *r.cost_usd;
    if (r.api_equivalent_usd) f.api_value += *r.api_equivalent_usd;
    if (r.unpriced) f.unpriced = true;
    for (std::size_t i = 0; i < records::TOKEN_FIGURE_COUNT; ++i) f.tokens.values[i] += r.tokens.values[i].value_or(0);
    f.premium_requests += r.premium_requests.value_or(0);
    // The set holds tool names, so two open rows of one tool count as one active tool.
    if (is_ongoing(r)) going.insert(r.tool);
  }
  f.active_tools = static_cast<std::int64_t>(going.size());
  return f;
}

}  // namespace tavrolin::reporting
