/*
 * Turns the values of report rows into what consumers receive: display names, time spans, per-tool
 * totals and JSON. The status, name and span helpers work on plain values, so a row can be filled
 * field by field before it exists as a whole. Finished rows can then be filtered for usage, rolled
 * up by tool or written out as JSON. Nothing here keeps state between calls, and an unknown figure
 * stays absent through to JSON null instead of becoming zero.
 */
#include "tavrolin/reporting/report_row.h"

#include <algorithm>

namespace tavrolin::reporting {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test must come first: with a shorter s the unsigned subtraction would wrap and substr
  // would throw.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

template <typename T>
util::OrderedJson opt(const std::optional<T>& v) {
  if (!v) return nullptr;
  return *v;
}

}  // namespace

bool is_noise_status(std::string_view status) {
  return std::find(std::begin(NOISE_STATUSES), std::end(NOISE_STATUSES), status) !=
         std::end(NOISE_STATUSES);
}

std::string display_status(std::string_view status) {
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"matched", "closed"},
      {"approximate_daily", "closed (approx)"},
      {"superseded", "superseded"},
  };
  for (const auto& [from, to] : table)
    if (from == status) return std::string(to);
  // Statuses outside the table, such as "live" or "pending", pass through unchanged.
  return std::string(status);
}

std::string surface_tool_name(std::string_view tool, bool origin_is_desktop) {
  std::string name(tool);
  if (std::find(std::begin(DUAL_SURFACE_TOOLS), std::end(DUAL_SURFACE_TOOLS), tool) !=
      std::end(DUAL_SURFACE_TOOLS))
    return name + (origin_is_desktop ? " Desktop" : " CLI");
  // With a desktop origin "Foo" becomes "Foo Desktop", while "Foo Desktop" is not given the word
  // twice.
  if (origin_is_desktop && !ends_with(tool, "Desktop")) return name + " Desktop";
  return name;
}

std::optional<util::Micros> as_utc(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return util::parse_iso(*value);
}

std::optional<double> span_seconds(const std::optional<std::string>& started,
                                   const std::optional<std::string>& ended, util::Micros now) {
  auto start = as_utc(started);
  if (!start) return std::nullopt;
  // Only an absent end means "until now". An end that is present but unreadable gives no span, so
  // a finished session is not measured as if still running. From 10:00:00 to 10:01:30 the result
  // is 90.
  std::optional<util::Micros> finish = ended ? as_utc(ended) : std::optional<util::Micros>(now);
  if (!finish) return std::nullopt;
  return util::seconds_between(*start, *finish);
}

PerToolSummary per_tool_summary(const std::vector<ReportRow>& rows) {
  PerToolSummary out;
  for (const ReportRow& row : rows) {
    // A linear search over a vector keeps tools in order of first appearance, which a sorted map
    // would lose.
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == row.tool; });
    if (it == out.end()) it = out.insert(out.end(), {row.tool, ToolSummary{}});
    ToolSummary& s = it->second;
    s.count += 1;
    if (row.is_live || row.status == "running") s.ongoing += 1;
    if (row.duration_seconds) s.seconds += *row.duration_seconds;
    // A known cost is added twice, once by state and once by surface: a live desktop row of 0.40
    // adds 0.40 to both live and desktop_cost. The two pairs are separate splits of the same
    // money, so summing all four would double it.
    if (row.cost_usd) {
      (row.is_live ? s.live : s.final) += *row.cost_usd;
      (row.origin == "desktop" ? s.desktop_cost : s.cli_cost) += *row.cost_usd;
    }
  }
  return out;
}

std::vector<ReportRow> with_usage(const std::vector<ReportRow>& rows) {
  std::vector<ReportRow> out;
  // An unknown token total counts as 0, so a closed row without figures is dropped, while a live
  // row stays even before its first token.
  for (const ReportRow& row : rows)
    if (row.is_live || row.tokens.total().value_or(0) > 0) out.push_back(row);
  return out;
}

util::OrderedJson model_split_json(const records::ModelSplit& split) {
  // One model is the row itself: only a row of several is split.
  if (split.size() < 2) return nullptr;
  util::OrderedJson out = util::OrderedJson::array();
  for (const records::ModelPart& p : split) {
    util::OrderedJson j = util::OrderedJson::object();
    j["model"] = p.model;
    p.tokens.each([&](const records::TokenFigureNames& n, std::int64_t v) { j[std::string(n.column)] = v; });
    j["cost_usd"] = opt(p.cost_usd);
    out.push_back(std::move(j));
  }
  return out;
}

util::OrderedJson to_json(const ReportRow& row) {
  util::OrderedJson j = util::OrderedJson::object();
  // A session row's id is written as a JSON number and a conversation row's as a string, so
  // readers must accept both.
  if (const auto* n = std::get_if<std::int64_t>(&row.id))
    j["id"] = *n;
  else
    j["id"] = std::get<std::string>(row.id);
  j["tool"] = row.tool;
  j["repo"] = opt(row.repo);
  j["terminal"] = opt(row.terminal);
  j["origin"] = row.origin;
  j["command"] = opt(row.command);
  j["started_at"] = opt(row.started_at);
  j["ended_at"] = opt(row.ended_at);
  j["duration_seconds"] = opt(row.duration_seconds);
  j["model"] = opt(row.model);
  // Token keys are taken from the figures' column names, so renaming a column also renames the key
  // in the output.
  row.tokens.each([&](const records::TokenFigureNames& n, const auto& v) { j[std::string(n.column)] = opt(v); });
  j["cost_usd"] = opt(row.cost_usd);
  j["api_equivalent_usd"] = opt(row.api_equivalent_usd);
  j["is_live"] = row.is_live;
  j["status"] = row.status;
  j["display_status"] = row.display_status;
  j["tier"] = opt(row.tier);
  j["conversation_id"] = opt(row.conversation_id);
  j["sessions"] = row.sessions;
  j["premium_requests"] = opt(row.premium_requests);
  j["seen"] = row.logs_only ? "logs" : "running";
  j["unpriced"] = row.unpriced;
  j["model_split"] = model_split_json(row.model_split);
  return j;
}

util::OrderedJson to_json(const PerToolSummary& summary) {
  util::OrderedJson j = util::OrderedJson::object();
  for (const auto& [tool, s] : summary) {
    util::OrderedJson v = util::OrderedJson::object();
    v["count"] = s.count;
    v["ongoing"] = s.ongoing;
    v["seconds"] = s.seconds;
    v["final"] = s.final;
    v["live"] = s.live;
    v["cli_cost"] = s.cli_cost;
    v["desktop_cost"] = s.desktop_cost;
    j[tool] = std::move(v);
  }
  return j;
}

}  // namespace tavrolin::reporting
