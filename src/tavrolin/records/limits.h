// One official plan-limit reading: how much of a provider's usage window is
// used, as the tool itself reported it (never estimated from local figures).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tavrolin/util/time.h"

namespace tavrolin::records {

inline constexpr const char* LIMITS_SOURCE_OFFICIAL = "official";
inline constexpr const char* LIMITS_TOOL_CLAUDE = "claude";
inline constexpr const char* LIMITS_TOOL_CODEX = "codex";
inline constexpr std::int64_t FIVE_HOUR_MINUTES = 300;
inline constexpr std::int64_t WEEKLY_MINUTES = 10080;

struct LimitReading {
  std::string tool;                       // LIMITS_TOOL_CLAUDE or LIMITS_TOOL_CODEX
  std::string window;                     // window_name(window_minutes)
  std::int64_t window_minutes = 0;
  double used_percent = 0;
  std::optional<std::int64_t> resets_at;  // Unix seconds; nothing when not given
  util::Micros observed_at = 0;
  std::string source = LIMITS_SOURCE_OFFICIAL;

  friend bool operator==(const LimitReading&, const LimitReading&) = default;
};

// The latest reset time a reading may carry (9999-12-31T23:59:59Z): beyond
// it a time is no reset but a fault (a tool's "never" as the largest
// integer), and its microseconds would overflow.
inline constexpr std::int64_t MAX_RESETS_AT_SECONDS = 253402300799;

// A reset time in Unix seconds as a reading keeps it: nothing outside
// (0, MAX_RESETS_AT_SECONDS].
inline std::optional<std::int64_t> checked_resets_at(std::optional<std::int64_t> seconds) {
  if (!seconds || *seconds <= 0 || *seconds > MAX_RESETS_AT_SECONDS) return std::nullopt;
  return seconds;
}

// A window is named by its length, never by the key it came under: "5h" for
// 300 minutes, "weekly" for 10,080, otherwise the minutes and "m".
inline std::string window_name(std::int64_t minutes) {
  if (minutes == FIVE_HOUR_MINUTES) return "5h";
  if (minutes == WEEKLY_MINUTES) return "weekly";
  return std::to_string(minutes) + "m";
}

// The same figures (the observation time aside).
inline bool same_figures(const LimitReading& a, const LimitReading& b) {
  return a.tool == b.tool && a.window_minutes == b.window_minutes && a.used_percent == b.used_percent &&
         a.resets_at == b.resets_at;
}

}  // namespace tavrolin::records
