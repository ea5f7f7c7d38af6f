// The two small files the agent and the status-line bridge share in the data
// folder, so that the bridge never opens the database:
// - the bridge's newest Claude Code reading (CLAUDE_LIMITS_FILE), written by
//   the bridge when the reading changed and read by the agent;
// - today's figure as the tray last showed it (TODAY_FIGURE_FILE), written
//   by the agent and read by the bridge.
// Both are compact JSON written whole into a temporary file and renamed over
// the old one, so a reader sees the old file or the new one, never a part.
// Readers never fail outward: a missing or malformed file gives nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tavrolin/records/limits.h"
#include "tavrolin/util/time.h"

namespace tavrolin::limits {

inline constexpr const char* CLAUDE_LIMITS_FILE = "claude-limits.json";
inline constexpr const char* TODAY_FIGURE_FILE = "today-figure.json";
inline constexpr std::size_t SHARED_FILE_MAX_BYTES = 64 * 1024;

// A Claude Code plan percentage as the bridge and the agent accept it.
inline bool claude_percent_ok(double v) { return v >= 0 && v <= 100; }

// Writes `data` to `path` through a temporary file beside it and a rename;
// the file is owner-only (0600 on POSIX).
bool write_file_atomically(const std::string& path, const std::string& data);

// The bridge's reading file: the readings' windows (tool "claude") and when
// they were observed.
std::string claude_limits_json(const std::vector<records::LimitReading>& readings);
std::vector<records::LimitReading> parse_claude_limits(const std::string& text);
std::vector<records::LimitReading> read_claude_limits(const std::string& data_dir);

struct TodayFigure {
  std::string date;               // local "YYYY-MM-DD" it was computed for
  std::optional<double> cost_usd; // nothing when the summary was unavailable
  std::int64_t sessions = 0;
  double live_cost_usd = 0;       // the live part, on top of cost_usd
  friend bool operator==(const TodayFigure&, const TodayFigure&) = default;
};
std::string today_figure_json(const TodayFigure& figure);
std::optional<TodayFigure> parse_today_figure(const std::string& text);
std::optional<TodayFigure> read_today_figure(const std::string& data_dir);

std::string shared_file_path(const std::string& data_dir, const char* name);

}  // namespace tavrolin::limits
