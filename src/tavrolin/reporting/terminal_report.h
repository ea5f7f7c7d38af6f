// The report for a terminal: a run of days from the range document's own
// steps, summed by day, week, month, project folder, model or tool, as an
// aligned table, JSON or CSV. Every line is a sum of the day documents'
// figures and the totals are the range document's, so a figure here means
// what it means on the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrolin/reporting/range_document.h"

namespace tavrolin::reporting {

enum class ReportGrouping { Daily, Weekly, Monthly, Projects, Models, Tools };

// "daily", "weekly", "monthly", "projects", "models", "tools".
std::optional<ReportGrouping> grouping_named(std::string_view name);
std::string_view grouping_name(ReportGrouping grouping);

// One line of the report: a day, a week (by its Monday), a month, a project
// folder, a model or a tool.
struct ReportLine {
  std::string label;
  std::int64_t sessions = 0;
  // Each kind listed apart, and the rows' totals (which may hold kinds not listed apart).
  records::TokenFigures<std::int64_t> tokens;
  double final_cost = 0;
  double live_cost = 0;     // figures of sessions still going
  double cost() const;      // final and live together, to four decimals
};

struct TerminalReport {
  ReportGrouping grouping = ReportGrouping::Daily;
  DayRange range;
  // Days, weeks and months in order, those with sessions only; projects,
  // models and tools by cost, largest first (equal costs by name).
  std::vector<ReportLine> lines;
  ReportLine totals;           // label "Total"
  std::int64_t ongoing = 0;    // sessions still going, shown with the figures stored so far
};

// The report of `days` (range_days of `range`).
TerminalReport terminal_report(ReportGrouping grouping, const DayRange& range, const std::vector<RangeDay>& days);

// The aligned table with a title line and a totals line; `colour` adds ANSI
// bold to the heading and the totals.
std::string report_table(const TerminalReport& report, bool colour);
// {"first_day", "last_day", "grouping", "rows": [...], "totals": {...}}, one line.
std::string report_json(const TerminalReport& report);
// A header row and one line per line of the report, as the page's exports
// write CSV; by day it is the page's daily export itself.
std::string report_csv(const TerminalReport& report, const std::vector<RangeDay>& days);

// Exposed for tests: the label of `date` ("YYYY-MM-DD") in a grouping by time:
// the date, its week's Monday, or "YYYY-MM".
std::string period_of(ReportGrouping grouping, const std::string& date);

}  // namespace tavrolin::reporting
