/*
 * Works out how fast a window fills by drawing a straight line from the oldest usable reading to
 * the newest, without looking at those between except to decide where the window instance begins.
 */
#include "tavrolin/limits/pace.h"

#include <cstdlib>

namespace tavrolin::limits {

using records::LimitReading;

namespace {

bool same_instance(const LimitReading& a, const LimitReading& newest) {
  if (a.resets_at.has_value() != newest.resets_at.has_value()) return false;
  return !a.resets_at || std::llabs(*a.resets_at - *newest.resets_at) <= SAME_RESET_SLACK_SECONDS;
}

}  // namespace

std::optional<Pace> pace_of(const std::vector<LimitReading>& history, util::Micros now) {
  if (history.size() < 2) return std::nullopt;
  const LimitReading& newest = history.back();
  if (now - newest.observed_at > PACE_SPAN) return std::nullopt;
  // Walk back from the newest while the readings belong to its window instance.
  const LimitReading* first = nullptr;
  for (auto it = history.rbegin() + 1; it != history.rend(); ++it) {
    if (newest.observed_at - it->observed_at > PACE_SPAN) break;
    // A higher earlier figure means the count started again in between, even when no reset time is
    // given: for 80, 5, 9 the walk stops at 80 and measures from 5.
    if (!same_instance(*it, newest) || it->used_percent > newest.used_percent) break;
    first = &*it;
  }
  if (!first) return std::nullopt;
  const util::Micros span = newest.observed_at - first->observed_at;
  if (span < PACE_MIN_SPAN) return std::nullopt;
  Pace pace;
  // From 40 to 50 percent in 20 minutes is 30 percent per hour; the remaining 50 then take 1 hour
  // 40 minutes, counted from the newest reading and not from now.
  pace.percent_per_hour = (newest.used_percent - first->used_percent) * 3600e6 / static_cast<double>(span);
  if (pace.percent_per_hour > 0) {
    const double left = newest.used_percent >= 100 ? 0 : 100 - newest.used_percent;
    pace.limit_at = newest.observed_at + static_cast<util::Micros>(left / pace.percent_per_hour * 3600e6);
    pace.before_reset = newest.resets_at && *pace.limit_at < *newest.resets_at * 1'000'000;
  }
  return pace;
}

}  // namespace tavrolin::limits
