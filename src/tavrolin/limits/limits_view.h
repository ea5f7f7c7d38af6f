// What the tray, the page and /api/limits show of the plan limits: the
// newest official reading of every (tool, window), with its pace.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavrolin/limits/pace.h"
#include "tavrolin/limits/statusline.h"
#include "tavrolin/records/limits.h"
#include "tavrolin/records/store.h"

namespace tavrolin::limits {

struct WindowStatus {
  records::LimitReading latest;
  std::optional<Pace> pace;
  bool reset_passed = false;  // the reading's window has reset since; its figure is old
};

// From the store: every (tool, window)'s newest reading and its pace.
std::vector<WindowStatus> window_statuses(records::Store& store, util::Micros now);

// "Claude" or "Codex" (the tool's own text otherwise).
std::string tool_label(const std::string& tool);

// GET /api/limits: {"limits":[{tool, label, window, window_minutes,
// used_percent, resets_at, observed_at, source, reset_passed, pace}]}, times
// as UTC ISO text, pace null or {percent_per_hour, limit_at, before_reset}.
std::string limits_document(const std::vector<WindowStatus>& statuses);

// "Claude 5h: 62%, resets 16:10" and, when the pace reaches the limit first,
// ", full at 15:40 at this pace"; nothing for a window that has reset since.
std::optional<std::string> tray_line(const WindowStatus& status, util::Micros now, const ToLocal& to_local);

// The one-time notices: a window that reaches NOTICE_PERCENT is told once
// for each of its resets. Not thread-safe; one owner.
inline constexpr double NOTICE_PERCENT = 90;
class LimitNotices {
 public:
  std::vector<std::string> due(const std::vector<WindowStatus>& statuses, util::Micros now, const ToLocal& to_local);

 private:
  // (tool, window length) -> the reset time last told about (0: none given).
  std::map<std::pair<std::string, std::int64_t>, std::int64_t> told_;
};

}  // namespace tavrolin::limits
