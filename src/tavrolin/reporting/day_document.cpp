/*
 * Builds the JSON text for one day from a single list of rows, so that the totals, the per-tool
 * summary and the listed sessions cannot disagree. day_document_json settles the current instant,
 * the date and the log cache, opens the Store and calls build_payload, which obtains the rows from
 * day_rows, sums them with day_figures and fills in the document. The reading progress comes from
 * the Store and the usage tool's problem from its health record, not from the rows.
 */
#include "tavrolin/records/usage_tool_health.h"
#include "tavrolin/reporting/day_document.h"

#include <optional>
#include <set>

#include "platform/local_time.h"
#include "tavrolin/records/store.h"
#include "tavrolin/reporting/day_rows.h"
#include "tavrolin/reporting/ledger_rows.h"
#include "tavrolin/reporting/round4.h"
#include "tavrolin/reporting/run_fetcher.h"
#include "tavrolin/reporting/store_rows.h"

namespace tavrolin::reporting {

using util::Json;
using util::OrderedJson;

namespace detail {

OrderedJson build_payload(const ReportContext& outer, records::Store& store, const std::string& target_date) {
  // The live overlay and the Codex conversations often ask the same query.
  RunFetcher fetcher(outer.fetcher);
  ReportContext ctx{outer.settings, fetcher, outer.detectors, outer.now, outer.log_cache,
                       outer.find_chains_in_logs};
  DayRows day = day_rows(ctx, store, target_date);
  const DayFigures figures = day_figures(day.rows);

  // An ordered object keeps keys as they are inserted, so the order of these assignments is the
  // order in the output.
  OrderedJson totals = OrderedJson::object();
  totals["session_count"] = figures.sessions;
  // Only finished sums are rounded. "day_total" adds the unrounded parts first, so its last digit
  // can differ from the sum of the two rounded costs.
  totals["total_cost"] = round4(figures.final_cost);
  totals["live_cost_total"] = round4(figures.live_cost);
  totals["api_value_total"] = round4(figures.api_value);
  totals["total_tokens"] = figures.tokens.total();
  totals["active_tools"] = figures.active_tools;
  // The day's one answer: final and live together.
  totals["day_total"] = round4(figures.final_cost + figures.live_cost);
  // The kinds of tokens (their total is "total_tokens" above).
  figures.tokens.each([&](const records::TokenFigureNames& n, std::int64_t v) {
    if (n.figure != records::TokenFigure::Total) totals[std::string(n.column)] = v;
  });
  totals["premium_requests"] = round4(figures.premium_requests);
  totals["unpriced"] = figures.unpriced;

  OrderedJson rows = OrderedJson::array();
  for (const ReportRow& r : day.rows) rows.push_back(to_json(r));

  OrderedJson doc = OrderedJson::object();
  doc["date"] = target_date;
  doc["totals"] = std::move(totals);
  doc["per_tool"] = to_json(per_tool_summary(day.rows));
  doc["sessions"] = std::move(rows);
  doc["hidden_noise_count"] = day.hidden_noise;
  // The "history" key is written in any case, as null when there is no progress to tell;
  // "usage_tool_problem" is present only when there is a problem.
  OrderedJson history = nullptr;
  if (auto progress = history_progress(store)) {
    history = OrderedJson::object();
    history["read"] = progress->read;
    history["total"] = progress->total;
  }
  doc["history"] = std::move(history);
  // A cost that cannot be had is said, never left to look like $0.00.
  if (auto problem = records::usage_tool_health().problem()) doc["usage_tool_problem"] = *problem;
  return doc;
}

}  // namespace detail

std::string day_document_json(const records::Settings& settings, usage_tools::UsageFetcher& fetcher,
                              const detection::detectors::DetectorsByTool& detectors, const std::string& date_or_empty,
                              logs::LogCache* log_cache) {
  std::optional<logs::LogCache> own_cache;
  // The cache is created only when the caller brought none, and it is declared at function level
  // because the context keeps this pointer through the whole build.
  if (!log_cache) log_cache = &own_cache.emplace();
  // The clock is read once. The default date and the check for today in conversation_rows then
  // rest on the same instant, even when the call runs across midnight.
  ReportContext ctx{settings, fetcher, detectors, util::now_micros(), log_cache};
  const std::string date = date_or_empty.empty() ? platform::local_date(ctx.now) : date_or_empty;
  OrderedJson doc;
  {
    // One Store for this request alone; closed on every path by its scope.
    records::Store store(settings.db_path, records::StoreOpen::Existing);
    doc = detail::build_payload(ctx, store, date);
  }
  return util::dump_ascii(doc);
}

}  // namespace tavrolin::reporting
