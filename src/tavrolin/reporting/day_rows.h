// The rows a day shows, one per session or conversation, and nothing else:
// every count and sum of the day (the page's cards, the tray's summary) is
// taken from these rows, so what is counted is what is listed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavrolin/reporting/reporting.h"

namespace tavrolin::reporting {

struct DayRows {
  // The rows with usage (live ones, and those with tokens), then the open
  // programs that have nothing to show yet, with status "running".
  std::vector<ReportRow> rows;
  std::int64_t hidden_noise = 0;
};

// Store failures propagate.
DayRows day_rows(const ReportContext& ctx, records::Store& store, const std::string& date);

// The sums of a day's rows: live figures apart from final ones.
struct DayFigures {
  std::int64_t sessions = 0;
  double final_cost = 0;
  double live_cost = 0;
  double api_value = 0;
  records::TokenFigures<std::int64_t> tokens;  // each figure summed over the rows (unknown as 0)
  std::int64_t active_tools = 0;  // tools with a row still going
  double premium_requests = 0;    // Copilot's, summed over its rows
  bool unpriced = false;  // a row's tokens have no price
};
DayFigures day_figures(const std::vector<ReportRow>& rows);

// An open row: a running program, with or without live figures.
bool is_ongoing(const ReportRow& row);

}  // namespace tavrolin::reporting
