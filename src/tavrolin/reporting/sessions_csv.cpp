/*
 * Renders stored days as CSV text, one line per session row or one line per day. The serving
 * functions load the days with stored_range_days and hand them to a pure formatter, which writes
 * the header and then cells in the same order. Lookups in a row tolerate absent or wrongly typed
 * fields, so an incomplete row still gives a full line. Header and cells both take their token
 * columns from the shared token figure table, so a change of order there moves both.
 */
#include "tavrolin/reporting/sessions_csv.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>

#include "platform/local_time.h"
#include "tavrolin/records/store.h"

namespace tavrolin::reporting {

using records::TokenFigureNames;
using util::OrderedJson;

namespace {

// Quotes a cell when it holds a comma, a quote or a line break, and doubles inner quotes: a "b"
// becomes "a ""b""". Other text passes unchanged.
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

void add_line(std::string& out, const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) out += ',';
    out += cells[i];
  }
  out += "\r\n";
}

// Returns a reference into the row, or to a shared static null when the key is absent, so callers
// can test the type without checking for presence. The row must outlive the reference.
const OrderedJson& field(const OrderedJson& row, const std::string& key) {
  static const OrderedJson none;
  if (!row.is_object()) return none;
  auto it = row.find(key);
  return it == row.end() ? none : *it;
}

std::optional<double> number(const OrderedJson& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// Integers count as they are; a fractional number, null or text adds 0 to a sum.
std::int64_t count(const OrderedJson& v) { return v.is_number_integer() ? v.get<std::int64_t>() : 0; }

bool is_true(const OrderedJson& v) { return v.is_boolean() && v.get<bool>(); }

// "final" for finished figures, "live" for figures still growing, "running"
// for a program with none yet, "unpriced" for tokens without a price (the
// cost cell is empty then, never 0).
std::string figures_state(const OrderedJson& row) {
  // The order of tests decides when several hold: an unpriced row that is also live reads
  // "unpriced", and a live one whose status is "running" reads "live".
  if (is_true(field(row, "unpriced"))) return "unpriced";
  if (is_true(field(row, "is_live"))) return "live";
  const OrderedJson& status = field(row, "status");
  if (status.is_string() && status.get<std::string>() == "running") return "running";
  return "final";
}

// The token figures' CSV columns, in their order.
void add_token_columns(std::vector<std::string>& columns) {
  for (const TokenFigureNames& n : records::TOKEN_FIGURES) columns.emplace_back(n.csv);
}

}  // namespace

std::vector<std::string> csv_columns() {
  std::vector<std::string> columns = {"date", "start", "end", "tool", "project", "models"};
  add_token_columns(columns);
  for (const char* c : {"cost_usd", "figures", "premium_requests"}) columns.emplace_back(c);
  return columns;
}

std::vector<std::string> daily_csv_columns() {
  std::vector<std::string> columns = {"date", "tools", "sessions"};
  add_token_columns(columns);
  for (const char* c : {"cost_usd", "final_cost_usd", "live_cost_usd", "premium_requests"}) columns.emplace_back(c);
  return columns;
}

// Arrays and objects are written as their JSON text, which is then quoted as needed. The formula
// guard applies to string values, so a negative number keeps its minus sign without a leading
// quote.
std::string csv_cell(const OrderedJson& value) {
  if (value.is_null()) return "";
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return value.dump();
  if (!value.is_string()) return csv_quoted(value.dump());
  const std::string& s = value.get_ref<const std::string&>();
  // A spreadsheet runs a cell that begins like a formula; the quote keeps it text.
  if (!s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos) return csv_quoted("'" + s);
  return csv_quoted(s);
}

// Prints four decimals, then trims: 0.5 goes "0.5000" to "0.5", and 100 goes "100.0000" to "100."
// to "100". The point stops the trimming, so zeros of the whole part stay. A non-finite value
// gives an empty cell.
std::string csv_money(double usd) {
  if (!std::isfinite(usd)) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", usd);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  // A tiny negative such as -0.00001 prints as "-0.0000" and is trimmed to "-0".
  if (s == "-0") s = "0";
  return s;
}

std::string csv_local_time(const OrderedJson& iso) {
  if (!iso.is_string()) return "";
  const auto at = as_utc(iso.get<std::string>());
  if (!at) return "";
  // Microseconds become whole seconds rounded down, also before 1970: -1 gives (-1 - 999999) /
  // 1000000 = -1, where plain division would give 0, a second too late.
  const platform::CivilTime t = platform::to_local((*at >= 0 ? *at : *at - 999'999) / 1'000'000);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

std::string sessions_csv(const std::vector<RangeDay>& days) {
  std::string out;
  add_line(out, csv_columns());
  std::vector<std::string> cells;
  for (const RangeDay& d : days) {
    if (!d.sessions.is_array()) continue;
    for (const OrderedJson& row : d.sessions) {
      cells.clear();
      cells.push_back(csv_cell(d.date));
      cells.push_back(csv_local_time(field(row, "started_at")));
      cells.push_back(csv_local_time(field(row, "ended_at")));
      cells.push_back(csv_cell(field(row, "tool")));
      cells.push_back(csv_cell(field(row, "repo")));
      cells.push_back(csv_cell(field(row, "model")));
      for (const TokenFigureNames& n : records::TOKEN_FIGURES) cells.push_back(csv_cell(field(row, std::string(n.column))));
      const auto cost = number(field(row, "cost_usd"));
      // An absent cost stays an empty cell, which a reader can tell from a real cost of 0.
      cells.push_back(cost ? csv_money(*cost) : std::string());
      cells.push_back(figures_state(row));
      // Copilot's billing unit; empty for tools that bill otherwise.
      const auto premium = number(field(row, "premium_requests"));
      cells.push_back(premium ? csv_money(*premium) : std::string());
      add_line(out, cells);
    }
  }
  return out;
}

std::string daily_csv(const std::vector<RangeDay>& days) {
  std::string out;
  add_line(out, daily_csv_columns());
  for (const RangeDay& d : days) {
    // Days without rows get no line, so dates in the output can have gaps.
    if (!d.sessions.is_array() || d.sessions.empty()) continue;
    std::vector<std::string> tools;
    records::TokenFigures<std::int64_t> tokens;
    double final_cost = 0, live_cost = 0;
    // Stays unset until a row carries the figure, so a day without it shows an empty cell instead
    // of 0.
    std::optional<double> premium;
    for (const OrderedJson& row : d.sessions) {
      if (const auto p = number(field(row, "premium_requests"))) premium = premium.value_or(0) + *p;
      const OrderedJson& tool = field(row, "tool");
      // A linear search keeps the tools unique and in the order the rows first name them.
      if (tool.is_string() && std::find(tools.begin(), tools.end(), tool.get<std::string>()) == tools.end())
        tools.push_back(tool.get<std::string>());
      tokens.each([&](const TokenFigureNames& n, std::int64_t& t) { t += count(field(row, std::string(n.column))); });
      if (const auto cost = number(field(row, "cost_usd")))
        (is_true(field(row, "is_live")) ? live_cost : final_cost) += *cost;
    }
    std::string tool_list;
    for (const std::string& t : tools) tool_list += (tool_list.empty() ? "" : ", ") + t;
    // Two or more tools are joined with ", ", so csv_cell puts that list in quotes and it stays
    // one column.
    std::vector<std::string> cells = {csv_cell(d.date), csv_cell(tool_list), std::to_string(d.sessions.size())};
    for (std::int64_t t : tokens.values) cells.push_back(std::to_string(t));
    cells.push_back(csv_money(final_cost + live_cost));
    cells.push_back(csv_money(final_cost));
    cells.push_back(csv_money(live_cost));
    cells.push_back(premium ? csv_money(*premium) : std::string());
    add_line(out, cells);
  }
  return out;
}

std::string csv_file_name(std::string_view kind, const DayRange& range) {
  // The range's end is exclusive, so its last day is the one before: until 2024-04-01 gives
  // 2024-03-31. Taking the maximum with since keeps an empty range from naming a day before its
  // start.
  const util::CivilDay last = std::max(range.since, util::add_days(range.until, -1));
  std::string name = "tavrolin-" + std::string(kind) + "-" + range.since_text();
  if (last != range.since) name += "-to-" + util::format_date(last);
  return name + ".csv";
}

std::string sessions_csv_text(const records::Settings& settings, usage_tools::UsageFetcher& fetcher,
                              const detection::detectors::DetectorsByTool& detectors, const DayRange& range,
                              logs::LogCache* log_cache, PastDayCache* cache) {
  return sessions_csv(stored_range_days(settings, fetcher, detectors, range, log_cache, cache));
}

std::string daily_csv_text(const records::Settings& settings, usage_tools::UsageFetcher& fetcher,
                           const detection::detectors::DetectorsByTool& detectors, const DayRange& range,
                           logs::LogCache* log_cache, PastDayCache* cache) {
  return daily_csv(stored_range_days(settings, fetcher, detectors, range, log_cache, cache));
}

}  // namespace tavrolin::reporting
