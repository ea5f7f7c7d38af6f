// The pace of one limit window from its recent official readings: percent
// per hour over the last 30 minutes, and when the limit is reached at that
// pace. Never estimated from anything else; too few readings give nothing.
#pragma once

#include <optional>
#include <vector>

#include "tavrolin/records/limits.h"
#include "tavrolin/util/time.h"

namespace tavrolin::limits {

inline constexpr util::Micros PACE_SPAN = 30LL * 60 * 1'000'000;
// Readings closer together than this say nothing reliable about a pace.
inline constexpr util::Micros PACE_MIN_SPAN = 10LL * 60 * 1'000'000;
// A provider's reset time moves by a few seconds between readings of one window.
inline constexpr std::int64_t SAME_RESET_SLACK_SECONDS = 300;

struct Pace {
  double percent_per_hour = 0;
  // When 100% is reached at this pace; nothing when the use does not grow.
  std::optional<util::Micros> limit_at;
  // Whether that comes before the window resets.
  bool before_reset = false;
};

// `history`: one window's readings, oldest first. Uses those of the newest
// reading's window instance (same reset time, never above the newest) taken
// in the PACE_SPAN before it; needs at least two spanning PACE_MIN_SPAN, and
// the newest no older than PACE_SPAN at `now`.
std::optional<Pace> pace_of(const std::vector<records::LimitReading>& history, util::Micros now);

}  // namespace tavrolin::limits
