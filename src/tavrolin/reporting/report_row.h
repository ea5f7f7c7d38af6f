// The report row: one line of a day's usage as every consumer (dashboard, tray
// summary, upload) receives it. Raw values only: numbers, ISO-8601 texts as
// stored, no formatting. Process rows and per-conversation rows share it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tavrolin/records/model_split.h"
#include "tavrolin/records/values.h"
#include "tavrolin/util/json.h"
#include "tavrolin/util/time.h"

namespace tavrolin::reporting {

// A session row's integer id, or "conv:<conversation id>" for a conversation row.
using RowId = std::variant<std::int64_t, std::string>;

struct ReportRow {
  RowId id = std::int64_t{0};
  std::string tool;
  std::optional<std::string> repo;
  std::optional<std::string> terminal;  // null only for a conversation row without a template
  std::string origin;  // "desktop" or "cli"
  std::optional<std::string> command;
  std::optional<std::string> started_at;
  std::optional<std::string> ended_at;
  std::optional<double> duration_seconds;
  std::optional<std::string> model;
  records::OptionalTokenFigures tokens;
  std::optional<double> cost_usd;
  std::optional<double> api_equivalent_usd;
  bool is_live = false;
  std::string status;
  std::string display_status;
  std::optional<std::string> tier;
  std::optional<std::string> conversation_id;
  std::int64_t sessions = 1;
  // Copilot's premium requests: its own billing figure, apart from the cost
  // (which stays unknown for it); null for tools that bill otherwise.
  std::optional<double> premium_requests;

  // Seen in the tools' logs only (no process was seen running it).
  bool logs_only = false;
  // Tokens the usage tool gave no price for: the cost is unknown, not zero.
  bool unpriced = false;
  // The final figures by model, where the tool prices each model; empty for
  // live figures and where no split is known.
  records::ModelSplit model_split;

  friend bool operator==(const ReportRow&, const ReportRow&) = default;
};

// Rows with these statuses are hidden from a day unless noise is asked for.
inline constexpr std::string_view NOISE_STATUSES[] = {"lost", "duplicate", "too_short"};
bool is_noise_status(std::string_view status);

// Tools whose one detector covers a command-line and a desktop surface.
inline constexpr std::string_view DUAL_SURFACE_TOOLS[] = {"Claude Code"};

// "matched" -> "closed", "approximate_daily" -> "closed (approx)",
// "superseded" -> "superseded"; every other status as itself.
std::string display_status(std::string_view status);

// The tool's display name with its surface: "Claude Code CLI" / "Claude Code
// Desktop" for a dual-surface tool; " Desktop" appended for a desktop origin
// unless the name already ends with "Desktop"; otherwise unchanged.
std::string surface_tool_name(std::string_view tool, bool origin_is_desktop);

// A timestamp text as an instant; a time without an offset is UTC. Nothing
// for text that does not parse.
std::optional<util::Micros> as_utc(const std::optional<std::string>& value);

// Seconds from `started` to `ended` (to `now` when `ended` is null); nothing
// when either cannot be read. Negative when the end lies before the start.
std::optional<double> span_seconds(const std::optional<std::string>& started,
                                   const std::optional<std::string>& ended, util::Micros now);

// The per-tool roll-up of rows, tools in the order of their first row.
struct ToolSummary {
  std::int64_t count = 0;
  std::int64_t ongoing = 0;
  double seconds = 0;
  double final = 0;
  double live = 0;
  double cli_cost = 0;
  double desktop_cost = 0;
  friend bool operator==(const ToolSummary&, const ToolSummary&) = default;
};
using PerToolSummary = std::vector<std::pair<std::string, ToolSummary>>;

PerToolSummary per_tool_summary(const std::vector<ReportRow>& rows);

// The rows worth showing: live ones and those with tokens_total > 0, in order.
std::vector<ReportRow> with_usage(const std::vector<ReportRow>& rows);

// The row as a JSON object with its keys in the fixed order of the report row.
util::OrderedJson to_json(const ReportRow& row);
// "model_split": null for fewer than two models, else one object per model
// (model, the five token figures, cost_usd).
util::OrderedJson model_split_json(const records::ModelSplit& split);
util::OrderedJson to_json(const PerToolSummary& summary);

}  // namespace tavrolin::reporting
