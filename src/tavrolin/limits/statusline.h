// The status-line bridge's logic: what it keeps of the JSON Claude Code hands
// its status-line command, and the one line it prints.
//
// Of the input only rate_limits (five_hour, seven_day: used_percentage from 0
// to 100, resets_at as Unix seconds or ISO-8601), session_id, the model's name and cost.total_cost_usd are read;
// everything else (the transcript path among it) is never looked at. Input of
// any other shape gives an input with nothing in it, never a failure.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/local_time.h"
#include "tavrolin/limits/limit_files.h"
#include "tavrolin/records/limits.h"
#include "tavrolin/util/time.h"

namespace tavrolin::limits {

inline constexpr std::size_t STATUSLINE_INPUT_MAX_BYTES = 1024 * 1024;
inline constexpr std::size_t STATUSLINE_MAX_DEPTH = 32;

struct StatuslineInput {
  std::vector<records::LimitReading> readings;  // tool "claude", observed at `now`
  // Windows whose percentage was out of range (below 0, over 100): refused,
  // so that the last good reading of each stays.
  std::vector<std::int64_t> refused_windows;
  std::optional<std::string> session_id;
  std::optional<std::string> model;
  std::optional<double> session_cost_usd;
};

StatuslineInput parse_statusline_input(std::string_view text, util::Micros now);

using ToLocal = std::function<platform::CivilTime(std::int64_t epoch_seconds)>;

// "16:10" when `at` falls on the local day of `now`, else "Mon 16:10".
std::string local_clock(std::int64_t at_seconds, util::Micros now, const ToLocal& to_local);

// "Opus | today $1.20 | 5h 62% (resets 16:10) | weekly 41% (resets Fri 09:00) | session $0.35";
// parts without a value are left out, and with none at all the line is "Tavrolin". With sessions
// still running the day's part is its total and live share: "today ~$3.17 (~$2.02 live)".
std::string statusline_text(const StatuslineInput& input, const std::optional<TodayFigure>& today,
                            const std::string& today_date, util::Micros now, const ToLocal& to_local);

// Puts the stored reading of each refused window back among the readings
// (5h first, then weekly); a refused window without one is left out.
void keep_last_good(StatuslineInput& input, const std::vector<records::LimitReading>& stored);

// Whether the readings differ from those of the file (figures, not times).
bool readings_changed(const std::vector<records::LimitReading>& now, const std::vector<records::LimitReading>& before);

}  // namespace tavrolin::limits
