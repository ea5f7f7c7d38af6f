/*
 * Writes the session rows of a run of days as one CSV text: a header, then a line per session. The
 * columns are the keys of a default report row, so a key added to to_json appears here by itself.
 * Each value passes through csv_cell before add_line joins the line.
 */
#include "tavrolin/reporting/sessions_csv.h"

#include <optional>

#include "tavrolin/records/store.h"

namespace tavrolin::reporting {

using util::OrderedJson;

namespace {

// Inner quotes are doubled: say "hi" becomes "say ""hi""".
std::string csv_quoted(std::string_view s) {
  if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Joins the cells as they are, so they must already be quoted.
void add_line(std::string& out, const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) out += ',';
    out += cells[i];
  }
  out += "\r\n";
}

}  // namespace

std::vector<std::string> csv_columns() {
  std::vector<std::string> cols = {"date"};
  const OrderedJson row = to_json(ReportRow{});
  for (const auto& [key, value] : row.items()) cols.push_back(key);
  return cols;
}

std::string csv_cell(const OrderedJson& value) {
  if (value.is_null()) return "";
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  // Numbers leave before the formula check below, so -3 stays a number.
  if (value.is_number()) return value.dump();
  if (!value.is_string()) return csv_quoted(value.dump());
  const std::string& s = value.get_ref<const std::string&>();
  // A spreadsheet runs a cell that begins like a formula; the quote keeps it text.
  if (!s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos) return csv_quoted("'" + s);
  return csv_quoted(s);
}

std::string sessions_csv(const std::vector<RangeDay>& days) {
  const std::vector<std::string> columns = csv_columns();
  std::string out;
  add_line(out, columns);
  std::vector<std::string> cells;
  for (const RangeDay& d : days) {
    if (!d.sessions.is_array()) continue;
    for (const OrderedJson& row : d.sessions) {
      cells.clear();
      cells.push_back(csv_cell(d.date));
      // Starts at 1 because the date comes from the day, not the row. A missing key still gives an
      // empty cell, which keeps later cells under their headers.
      for (std::size_t i = 1; i < columns.size(); ++i) {
        auto it = row.is_object() ? row.find(columns[i]) : row.end();
        cells.push_back(it == row.end() ? std::string() : csv_cell(*it));
      }
      add_line(out, cells);
    }
  }
  return out;
}

std::string sessions_csv_text(const Settings& settings, usage::UsageFetcher& fetcher,
                              const detectors::DetectorsByTool& detectors, const DayRange& range,
                              usage::LogCache* log_cache, PastDayCache* cache) {
  return sessions_csv(stored_range_days(settings, fetcher, detectors, range, log_cache, cache));
}

}  // namespace tavrolin::reporting
