// The shown session rows of a run of days as CSV (RFC 4180): UTF-8, a header
// row, CRLF line ends, one line per row as the day documents show them. A
// text cell that a spreadsheet would run as a formula (it begins with "=",
// "+", "-", "@", a tab or a carriage return) is prefixed with "'"; numbers
// stay numbers, booleans are "true"/"false" and an absent value is empty.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tavrolin/reporting/range_document.h"
#include "tavrolin/util/json.h"

namespace tavrolin::reporting {

// "date" followed by the report row's keys, in their order.
std::vector<std::string> csv_columns();

// One cell of a value as the rule above says, quoted when it must be.
std::string csv_cell(const util::OrderedJson& value);

// The header and one line per shown row of every day, in day order.
std::string sessions_csv(const std::vector<RangeDay>& days);

// The serving entry point: one Store for this call alone. Failures propagate.
std::string sessions_csv_text(const Settings& settings, usage::UsageFetcher& fetcher,
                              const detectors::DetectorsByTool& detectors, const DayRange& range,
                              usage::LogCache* log_cache = nullptr, PastDayCache* cache = nullptr);

}  // namespace tavrolin::reporting
