#include "tavrolin/reporting/day_document.h"

#include <optional>
#include <set>

#include "platform/local_time.h"
#include "tavrolin/records/store.h"
#include "tavrolin/reporting/conversations.h"
#include "tavrolin/reporting/round4.h"
#include "tavrolin/reporting/run_fetcher.h"
#include "tavrolin/reporting/store_rows.h"

namespace tavrolin::reporting {

using util::Json;
using util::OrderedJson;

namespace detail {

OrderedJson build_payload(const ReportContext& outer, Store& store, const std::string& target_date) {
  // The live overlay and the Codex conversations often ask the same query.
  RunFetcher fetcher(outer.fetcher);
  ReportContext ctx{outer.settings, fetcher, outer.detectors, outer.now, outer.log_cache};
  auto [sessions, hidden] = get_sessions_for_date(store, target_date);
  LiveOverlay overlay = compute_live_overlay(ctx, sessions);
  std::vector<ReportRow> report_rows = enriched_rows(ctx, sessions, overlay);

  std::vector<SessionRow> open_rows = store_open_sessions(store);
  auto [conv_rows, replaced] = conversation_rows(ctx, sessions, target_date, &open_rows);

  // The three populations: combined (process rows not replaced, then
  // conversation rows), grouped, and shown. Sums use the grouped rows so that
  // one conversation served by several processes counts once.
  std::vector<ReportRow> combined;
  combined.reserve(report_rows.size() + conv_rows.size());
  for (ReportRow& r : report_rows)
    if (!replaced.count(r.tool)) combined.push_back(std::move(r));
  for (ReportRow& r : conv_rows) combined.push_back(std::move(r));

  std::set<std::string> active_tools;
  for (const ReportRow& r : combined) active_tools.insert(r.tool);

  std::vector<ReportRow> grouped =
      group_by_conversation(combined, slug_map(ctx.detectors), log_chain_groups(ctx.settings, ctx.log_cache), ctx.now);
  std::vector<ReportRow> shown = with_usage(grouped);

  double total_cost = 0, live_cost = 0, api_value = 0;
  std::int64_t total_tokens = 0;
  for (const ReportRow& r : grouped) {
    if (r.cost_usd) (r.is_live ? live_cost : total_cost) += *r.cost_usd;
    if (r.api_equivalent_usd) api_value += *r.api_equivalent_usd;
    if (r.tokens_total) total_tokens += *r.tokens_total;
  }

  OrderedJson totals = OrderedJson::object();
  totals["session_count"] = static_cast<std::int64_t>(shown.size());
  totals["total_cost"] = round4(total_cost);
  totals["live_cost_total"] = round4(live_cost);
  totals["api_value_total"] = round4(api_value);
  totals["total_tokens"] = total_tokens;
  totals["active_tools"] = static_cast<std::int64_t>(active_tools.size());

  OrderedJson rows = OrderedJson::array();
  for (const ReportRow& r : shown) rows.push_back(to_json(r));

  OrderedJson doc = OrderedJson::object();
  doc["date"] = target_date;
  doc["totals"] = std::move(totals);
  doc["per_tool"] = to_json(per_tool_summary(shown));
  doc["sessions"] = std::move(rows);
  doc["hidden_noise_count"] = hidden;
  return doc;
}

}  // namespace detail

std::string day_document_json(const Settings& settings, usage::UsageFetcher& fetcher,
                              const detectors::DetectorsByTool& detectors, const std::string& date_or_empty,
                              usage::LogCache* log_cache) {
  std::optional<usage::LogCache> own_cache;
  if (!log_cache) log_cache = &own_cache.emplace();
  ReportContext ctx{settings, fetcher, detectors, util::now_micros(), log_cache};
  const std::string date = date_or_empty.empty() ? platform::local_date(ctx.now) : date_or_empty;
  OrderedJson doc;
  {
    // One Store for this request alone; closed on every path by its scope.
    Store store(settings.db_path);
    doc = detail::build_payload(ctx, store, date);
  }
  return util::dump_ascii(doc);
}

}  // namespace tavrolin::reporting
