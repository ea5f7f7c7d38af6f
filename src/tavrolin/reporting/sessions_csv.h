// The sessions of a run of days as CSV (RFC 4180) for a spreadsheet: UTF-8, a
// header row, CRLF line ends, one line per row the day shows, in the columns
// a spreadsheet user reads: local times in one format every spreadsheet
// takes ("YYYY-MM-DD HH:MM:SS"), tokens by kind, cost with at most four
// decimals and whether the figures are final. A text cell that a spreadsheet
// would run as a formula (it begins with "=", "+", "-", "@", a tab or a
// carriage return) is prefixed with "'"; numbers stay numbers and an absent
// value is empty. Beside it, one line per day with the day's sums.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tavrolin/reporting/range_document.h"
#include "tavrolin/util/json.h"

namespace tavrolin::reporting {

// The session export's columns, in order.
std::vector<std::string> csv_columns();
// The daily export's columns, in order.
std::vector<std::string> daily_csv_columns();

// One cell of a value as the rule above says, quoted when it must be.
std::string csv_cell(const util::OrderedJson& value);

// A cost as a cell: at most four decimals, no trailing zeros ("1.3441", "0.5", "0").
std::string csv_money(double usd);

// A stored instant as local "YYYY-MM-DD HH:MM:SS"; empty when it does not parse.
std::string csv_local_time(const util::OrderedJson& iso);

// The header and one line per shown row of every day, in day order.
std::string sessions_csv(const std::vector<RangeDay>& days);
// The header and one line per day with rows, in day order.
std::string daily_csv(const std::vector<RangeDay>& days);

// The name a browser saves an export under: "tavrolin-sessions-2024-03-05.csv"
// for one day, "tavrolin-daily-2024-03-01-to-2024-03-31.csv" for a longer run
// (the last day, not the exclusive end).
std::string csv_file_name(std::string_view kind, const DayRange& range);

// The serving entry points: one Store for this call alone. Failures propagate.
std::string sessions_csv_text(const Settings& settings, usage_tools::UsageFetcher& fetcher,
                              const detectors::DetectorsByTool& detectors, const DayRange& range,
                              logs::LogCache* log_cache = nullptr, PastDayCache* cache = nullptr);
std::string daily_csv_text(const Settings& settings, usage_tools::UsageFetcher& fetcher,
                           const detectors::DetectorsByTool& detectors, const DayRange& range,
                           logs::LogCache* log_cache = nullptr, PastDayCache* cache = nullptr);

}  // namespace tavrolin::reporting
