/*
 * Sums stored days into labelled lines and renders them as a table, JSON or CSV. terminal_report
 * builds the lines: groupings by time add up day totals, the others add up session rows, and the
 * grand totals come from the range document instead of from the lines. The three renderers read
 * the finished report, except that the daily CSV is built again from the days. Token figures are
 * written in the order the shared token type visits them, which the fixed headings here have to
 * match.
 */
#include "tavrolin/reporting/terminal_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "tavrolin/reporting/round4.h"
#include "tavrolin/reporting/sessions_csv.h"
#include "tavrolin/util/time.h"

namespace tavrolin::reporting {

using util::OrderedJson;

namespace {

struct GroupingInfo {
  ReportGrouping grouping;
  std::string_view name;     // the command's word
  std::string_view key;      // the label's key in JSON and CSV
  std::string_view heading;  // the label column's heading
  std::string_view title;    // "Usage by <title>"
};

constexpr GroupingInfo GROUPINGS[] = {
    {ReportGrouping::Daily, "daily", "date", "Date", "day"},
    {ReportGrouping::Weekly, "weekly", "week", "Week of", "week"},
    {ReportGrouping::Monthly, "monthly", "month", "Month", "month"},
    {ReportGrouping::Projects, "projects", "project", "Project", "project folder"},
    {ReportGrouping::Models, "models", "model", "Model", "model"},
    {ReportGrouping::Tools, "tools", "tool", "Tool", "tool"},
};

// A grouping that is not in the table falls back to the first entry, daily, so a new enum value
// needs its own entry above.
const GroupingInfo& info(ReportGrouping grouping) {
  for (const GroupingInfo& g : GROUPINGS)
    if (g.grouping == grouping) return g;
  return GROUPINGS[0];
}

bool by_time(ReportGrouping g) {
  return g == ReportGrouping::Daily || g == ReportGrouping::Weekly || g == ReportGrouping::Monthly;
}

const OrderedJson& field(const OrderedJson& obj, std::string_view key) {
  static const OrderedJson none;
  if (!obj.is_object()) return none;
  auto it = obj.find(std::string(key));
  return it == obj.end() ? none : *it;
}

// A missing, fractional or non-numeric field counts as 0, so an incomplete document still sums.
std::int64_t integer(const OrderedJson& obj, std::string_view key) {
  const OrderedJson& v = field(obj, key);
  return v.is_number_integer() ? v.get<std::int64_t>() : 0;
}

double number(const OrderedJson& obj, const char* key) {
  const OrderedJson& v = field(obj, key);
  if (!v.is_number()) return 0;
  const double d = v.get<double>();
  return std::isfinite(d) ? d : 0;
}

bool is_true(const OrderedJson& obj, const char* key) {
  const OrderedJson& v = field(obj, key);
  return v.is_boolean() && v.get<bool>();
}

// As the range document names a row's project folder and model.
std::string text_or(const OrderedJson& obj, const char* key, const char* fallback) {
  const OrderedJson& v = field(obj, key);
  if (!v.is_string() || v.get_ref<const std::string&>().empty()) return fallback;
  return v.get<std::string>();
}

// Finds the line with this label or appends a new one, so lines stand in order of first
// appearance. The reference holds until the next append, which may move the vector's elements; use
// it at once.
ReportLine& line_named(std::vector<ReportLine>& lines, const std::string& label) {
  for (ReportLine& l : lines)
    if (l.label == label) return l;
  ReportLine& l = lines.emplace_back();
  l.label = label;
  return l;
}

// A day document's totals added to a line.
void add_day(ReportLine& line, const OrderedJson& totals) {
  line.sessions += integer(totals, "session_count");
  // A day's totals name its total "total_tokens".
  line.tokens.each([&](const records::TokenFigureNames& n, std::int64_t& v) {
    v += integer(totals, n.figure == records::TokenFigure::Total ? "total_tokens" : n.column);
  });
  // The day's total_cost goes into the final part and live_cost_total beside it; cost() adds the
  // two, so neither may already contain the other.
  line.final_cost += number(totals, "total_cost");
  line.live_cost += number(totals, "live_cost_total");
}

// One listed row added to a line, as the day document sums its rows.
void add_row(ReportLine& line, const OrderedJson& row) {
  ++line.sessions;
  line.tokens.each([&](const records::TokenFigureNames& n, std::int64_t& v) { v += integer(row, n.column); });
  (is_true(row, "is_live") ? line.live_cost : line.final_cost) += number(row, "cost_usd");
}

std::string row_label(ReportGrouping grouping, const OrderedJson& row) {
  switch (grouping) {
    case ReportGrouping::Projects:
      return text_or(row, "repo", "(no folder)");
    case ReportGrouping::Models:
      return text_or(row, "model", "(no model)");
    // The groupings by time would land here too, but terminal_report labels those with period_of
    // and does not call this for them.
    default:
      return text_or(row, "tool", "(no tool)");
  }
}

// "1,234,567".
std::string grouped_digits(std::int64_t n) {
  const bool negative = n < 0;
  // Negating the smallest int64 would overflow. Adding 1 first keeps the negation in range, and
  // the unsigned 1 restores the magnitude.
  std::string digits = std::to_string(negative ? -(n + 1) + std::uint64_t{1} : std::uint64_t(n));
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: for "1234567" before the 2
    // (six left) and before the 5 (three left).
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

// "$1,234.56".
std::string dollars(double usd) {
  // Rounding to whole cents comes first, so that a carry reaches the dollars: 1.999 becomes 200
  // cents and prints "$2.00". The sign is taken from the rounded cents, so -0.001 prints "$0.00"
  // without a minus.
  const double cents = std::round(usd * 100.0);
  const std::int64_t whole = static_cast<std::int64_t>(std::fabs(cents)) / 100;
  const int rest = static_cast<int>(static_cast<std::int64_t>(std::fabs(cents)) % 100);
  char frac[8];
  std::snprintf(frac, sizeof frac, ".%02d", rest);
  return std::string(cents < 0 ? "-$" : "$") + grouped_digits(whole) + frac;
}

// Characters as a terminal counts them, near enough: UTF-8 code points.
std::size_t width_of(std::string_view s) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx; counting the other bytes counts code points.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// A long folder or model name keeps its end, where the names differ.
constexpr std::size_t MAX_LABEL_WIDTH = 48;
std::string shortened(const std::string& label) {
  if (width_of(label) <= MAX_LABEL_WIDTH) return label;
  // Three places go to the dots, leaving the last 45 characters. The walk back lowers the count at
  // lead bytes, so it stops on one and does not cut a UTF-8 character in two.
  std::size_t keep = MAX_LABEL_WIDTH - 3, start = label.size();
  while (start > 0 && keep > 0) {
    --start;
    if ((static_cast<unsigned char>(label[start]) & 0xC0) != 0x80) --keep;
  }
  return "..." + label.substr(start);
}

std::string padded(const std::string& cell, std::size_t width, bool right) {
  const std::size_t w = width_of(cell);
  const std::string pad(w < width ? width - w : 0, ' ');
  return right ? pad + cell : cell + pad;
}

// The cells have to match report_table's heading in number and order: label, sessions, the token
// figures, cost. Labels are shortened for the table alone.
std::vector<std::string> line_cells(const ReportLine& l, bool table) {
  std::vector<std::string> cells = {table ? shortened(l.label) : l.label, grouped_digits(l.sessions)};
  l.tokens.each([&](const records::TokenFigureNames&, std::int64_t n) { cells.push_back(grouped_digits(n)); });
  cells.push_back(dollars(l.cost()));
  return cells;
}

// An empty key leaves the label out, which is how the totals object is written.
OrderedJson line_json(const ReportLine& l, std::string_view key) {
  OrderedJson j = OrderedJson::object();
  if (!key.empty()) j[std::string(key)] = l.label;
  j["sessions"] = l.sessions;
  l.tokens.each([&](const records::TokenFigureNames& n, std::int64_t v) { j[std::string(n.column)] = v; });
  j["cost"] = l.cost();
  j["final"] = round4(l.final_cost);
  j["live"] = round4(l.live_cost);
  return j;
}

std::string last_day(const DayRange& range) {
  return util::format_date(std::max(range.since, util::add_days(range.until, -1)));
}

}  // namespace

// Rounds after adding, so it can differ from the sum of the rounded parts: 0.00004 + 0.00004 gives
// 0.0001, while both parts alone round to 0.
double ReportLine::cost() const { return round4(final_cost + live_cost); }

std::optional<ReportGrouping> grouping_named(std::string_view name) {
  for (const GroupingInfo& g : GROUPINGS)
    if (g.name == name) return g.grouping;
  return std::nullopt;
}

std::string_view grouping_name(ReportGrouping grouping) { return info(grouping).name; }

// Monthly cuts "2024-03-05" to "2024-03". Under a weekly grouping a date that does not parse is
// its own label.
std::string period_of(ReportGrouping grouping, const std::string& date) {
  if (grouping == ReportGrouping::Monthly) return date.substr(0, 7);
  if (grouping != ReportGrouping::Weekly) return date;
  const auto d = util::parse_date(date);
  if (!d) return date;
  // 1970-01-01 was a Thursday: days since it, plus 3, count from a Monday.
  const std::int64_t days = util::utc_seconds(*d, 0, 0, 0) / 86400;
  // Monday is 0. 2024-03-06 is day 19788, and 19791 % 7 = 2, so the week starts two days earlier,
  // on 2024-03-04. The second modulo serves dates before 1970, where the first can be negative:
  // day -4 gives -1, then 6, a Sunday.
  const int weekday = static_cast<int>(((days + 3) % 7 + 7) % 7);
  return util::format_date(util::add_days(*d, -weekday));
}

TerminalReport terminal_report(ReportGrouping grouping, const DayRange& range, const std::vector<RangeDay>& days) {
  TerminalReport report;
  report.grouping = grouping;
  report.range = range;
  for (const RangeDay& d : days) {
    if (by_time(grouping)) {
      // Lines by time use the day's totals, not its rows, and follow the order of the days. A
      // range that starts in midweek gets a first label earlier than its first day, since the
      // label is that week's Monday.
      if (integer(d.totals, "session_count") > 0) add_day(line_named(report.lines, period_of(grouping, d.date)), d.totals);
    }
    if (!d.sessions.is_array()) continue;
    for (const OrderedJson& row : d.sessions) {
      // A row split over two models adds a session to both lines, so the sessions of the model
      // lines can add up to more than the number of rows.
      const OrderedJson& split = field(row, "model_split");
      if (grouping == ReportGrouping::Models && split.is_array() && !split.empty()) {
        // As the range document counts it: under each model, with its own part.
        for (const OrderedJson& part : split) add_row(line_named(report.lines, text_or(part, "model", "(no model)")), part);
      } else if (!by_time(grouping)) {
        add_row(line_named(report.lines, row_label(grouping, row)), row);
      }
      // Counted once per row, outside the grouping branches, so a split row is not counted twice
      // and the number is the same under every grouping.
      if (is_true(row, "is_live") || text_or(row, "status", "") == "running") ++report.ongoing;
    }
  }
  if (!by_time(grouping)) {
    std::stable_sort(report.lines.begin(), report.lines.end(), [](const ReportLine& a, const ReportLine& b) {
      // Compares the rounded costs, so amounts that differ beyond the fourth decimal count as
      // equal and go by label. Labels are unique here, which makes the order definite.
      return a.cost() != b.cost() ? a.cost() > b.cost() : a.label < b.label;
    });
  }

  // The totals are the range document's; the kinds of tokens are its days' sums.
  const OrderedJson doc = range_payload(range, days);
  // Reading a const document with [] requires the key to exist, so range_payload has to supply
  // "totals".
  const OrderedJson& totals = doc["totals"];
  ReportLine& t = report.totals;
  t.label = "Total";
  for (const RangeDay& d : days)
    t.tokens.each([&](const records::TokenFigureNames& n, std::int64_t& v) {
      // The overall total is left out of this sum because it is set from the range document just
      // below.
      if (n.figure != records::TokenFigure::Total) v += integer(d.totals, n.column);
    });
  t.sessions = integer(totals, "session_count");
  t.tokens.total() = integer(totals, "total_tokens");
  t.final_cost = number(totals, "total_cost");
  t.live_cost = number(totals, "live_cost_total");
  return report;
}

std::string report_table(const TerminalReport& report, bool colour) {
  const GroupingInfo& g = info(report.grouping);
  // Eight headings for the eight cells of line_cells. The widths are sized from this list and
  // indexed by cell, so a further token figure needs a heading here as well.
  const std::vector<std::string> heading = {std::string(g.heading), "Sessions",    "Input",        "Output",
                                            "Cache read",           "Cache write", "Total tokens", "Cost"};
  std::vector<std::vector<std::string>> body;
  for (const ReportLine& l : report.lines) body.push_back(line_cells(l, true));
  const std::vector<std::string> totals = line_cells(report.totals, true);

  std::vector<std::size_t> widths(heading.size(), 0);
  auto widen = [&widths](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], width_of(cells[i]));
  };
  widen(heading);
  for (const auto& cells : body) widen(cells);
  widen(totals);

  auto text_of = [&widths](const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i) line += "  ";
      // The label column is aligned left and the number columns right.
      line += padded(cells[i], widths[i], i > 0);
    }
    return line;
  };
  // The escape codes go around finished lines, after padding, so they do not enter the column
  // widths.
  const std::string bold = colour ? "\x1b[1m" : "", plain = colour ? "\x1b[0m" : "";
  std::size_t total_width = 0;
  for (std::size_t w : widths) total_width += w;
  // Two spaces stand between neighbouring columns, so eight columns add 14 to the rule's length.
  total_width += 2 * (widths.size() - 1);
  const std::string rule(total_width, '-');

  std::string out = "Usage by " + std::string(g.title) + ", " + report.range.since_text() + " to " + last_day(report.range) +
                    "\n\n";
  out += bold + text_of(heading) + plain + "\n";
  out += rule + "\n";
  if (body.empty()) out += "(no sessions recorded in these days)\n";
  for (const auto& cells : body) out += text_of(cells) + "\n";
  out += rule + "\n";
  out += bold + text_of(totals) + plain + "\n";
  if (report.ongoing > 0)
    out += "\n" + grouped_digits(report.ongoing) + (report.ongoing == 1 ? " session is" : " sessions are") +
           " still going: shown with the figures recorded so far.\n";
  return out;
}

std::string report_json(const TerminalReport& report) {
  OrderedJson doc = OrderedJson::object();
  doc["first_day"] = report.range.since_text();
  doc["last_day"] = last_day(report.range);
  doc["grouping"] = std::string(grouping_name(report.grouping));
  OrderedJson rows = OrderedJson::array();
  for (const ReportLine& l : report.lines) rows.push_back(line_json(l, info(report.grouping).key));
  doc["rows"] = std::move(rows);
  doc["totals"] = line_json(report.totals, "");
  return util::dump_ascii(doc);
}

std::string report_csv(const TerminalReport& report, const std::vector<RangeDay>& days) {
  // The daily form has the daily export's columns, including tools and premium requests, which the
  // report's lines do not carry.
  if (report.grouping == ReportGrouping::Daily) return daily_csv(days);
  auto add = [](std::string& out, const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) out += (i ? "," : "") + cells[i];
    out += "\r\n";
  };
  std::string out;
  // These names need no quoting, so they skip csv_cell; the token names must follow the order in
  // which the cells are filled below.
  add(out, {std::string(info(report.grouping).key), "sessions", "input_tokens", "output_tokens", "cache_read_tokens",
            "cache_write_tokens", "total_tokens", "cost_usd", "final_cost_usd", "live_cost_usd"});
  for (const ReportLine& l : report.lines) {
    // The label is free text, so it goes through csv_cell for quoting and the formula guard.
    // Counts are written without thousands separators, unlike in the table.
    std::vector<std::string> cells = {csv_cell(OrderedJson(l.label)), std::to_string(l.sessions)};
    l.tokens.each([&](const records::TokenFigureNames&, std::int64_t n) { cells.push_back(std::to_string(n)); });
    for (double usd : {l.cost(), round4(l.final_cost), round4(l.live_cost)}) cells.push_back(csv_money(usd));
    add(out, cells);
  }
  return out;
}

}  // namespace tavrolin::reporting
