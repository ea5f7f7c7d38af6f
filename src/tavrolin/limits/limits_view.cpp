/*
 * Joins the stored limit readings with their pace and turns the result into the JSON document, the
 * tray lines and the one-time notices. window_statuses is the step that touches the store; the
 * others work on the statuses it returns, so one fetch can feed them all. LimitNotices alone keeps
 * state between calls, and it must live on for a notice not to be repeated.
 */
#include "tavrolin/limits/limits_view.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tavrolin/util/json.h"

namespace tavrolin::limits {

using records::LimitReading;

std::vector<WindowStatus> window_statuses(records::Store& store, util::Micros now) {
  std::vector<WindowStatus> out;
  for (LimitReading& latest : store.latest_limit_readings()) {
    WindowStatus s;
    // The history reaches back from the newest reading, not from now, to cover the span pace_of
    // looks at. This must run before latest is moved into the status below.
    const auto history = store.limit_history(latest.tool, latest.window_minutes, latest.observed_at - PACE_SPAN);
    // Reset times are in seconds and now is in microseconds. A reset exactly at now counts as
    // passed, and then no pace is worked out, since the old window's growth says nothing about the
    // new one.
    s.reset_passed = latest.resets_at && *latest.resets_at * 1'000'000 <= now;
    if (!s.reset_passed) s.pace = pace_of(history, now);
    s.latest = std::move(latest);
    out.push_back(std::move(s));
  }
  return out;
}

std::string tool_label(const std::string& tool) {
  if (tool == records::LIMITS_TOOL_CLAUDE) return "Claude";
  if (tool == records::LIMITS_TOOL_CODEX) return "Codex";
  return tool;
}

namespace {

util::OrderedJson iso_or_null(std::optional<util::Micros> t) {
  return t ? util::OrderedJson(util::format_utc_iso(*t)) : util::OrderedJson(nullptr);
}

std::optional<util::Micros> resets_micros(const LimitReading& r) {
  if (!r.resets_at) return std::nullopt;
  return *r.resets_at * 1'000'000;
}

std::string whole_percent(double v) {
  char buf[32];
  // Halves round up here, while printf alone would usually round them to even: 62.5 gives 63%, not
  // 62%.
  std::snprintf(buf, sizeof buf, "%.0f%%", std::floor(v + 0.5));
  return buf;
}

}  // namespace

std::string limits_document(const std::vector<WindowStatus>& statuses) {
  util::OrderedJson doc = util::OrderedJson::object();
  util::OrderedJson list = util::OrderedJson::array();
  for (const WindowStatus& s : statuses) {
    const LimitReading& r = s.latest;
    util::OrderedJson item = util::OrderedJson::object();
    item["tool"] = r.tool;
    item["label"] = tool_label(r.tool);
    item["window"] = r.window;
    item["window_minutes"] = r.window_minutes;
    item["used_percent"] = r.used_percent;
    item["resets_at"] = iso_or_null(resets_micros(r));
    item["observed_at"] = util::format_utc_iso(r.observed_at);
    item["source"] = r.source;
    item["reset_passed"] = s.reset_passed;
    if (s.pace) {
      util::OrderedJson pace = util::OrderedJson::object();
      // Rounded to two decimals for display, so 12.3456 becomes 12.35; limit_at was computed from
      // the unrounded pace.
      pace["percent_per_hour"] = std::round(s.pace->percent_per_hour * 100) / 100;
      pace["limit_at"] = iso_or_null(s.pace->limit_at);
      pace["before_reset"] = s.pace->before_reset;
      item["pace"] = std::move(pace);
    } else {
      item["pace"] = nullptr;
    }
    list.push_back(std::move(item));
  }
  doc["limits"] = std::move(list);
  return util::dump_ascii(doc);
}

std::optional<std::string> tray_line(const WindowStatus& s, util::Micros now, const ToLocal& to_local) {
  if (s.reset_passed) return std::nullopt;
  const LimitReading& r = s.latest;
  std::string line = tool_label(r.tool) + " " + r.window + ": " + whole_percent(r.used_percent);
  if (r.resets_at) line += ", resets " + local_clock(*r.resets_at, now, to_local);
  if (s.pace && s.pace->before_reset && s.pace->limit_at)
    line += ", full at " + local_clock(*s.pace->limit_at / 1'000'000, now, to_local) + " at this pace";
  return line;
}

std::vector<std::string> LimitNotices::due(const std::vector<WindowStatus>& statuses, util::Micros now,
                                           const ToLocal& to_local) {
  std::vector<std::string> out;
  for (const WindowStatus& s : statuses) {
    const LimitReading& r = s.latest;
    // The entry in told_ stays when the use drops below the threshold, so going from 91 to 89 and
    // back to 91 before the same reset gives no second notice.
    if (s.reset_passed || r.used_percent < NOTICE_PERCENT) continue;
    const auto key = std::make_pair(r.tool, r.window_minutes);
    const std::int64_t reset = r.resets_at.value_or(0);
    const auto it = told_.find(key);
    // A provider's reset time wobbles by seconds within one window.
    if (it != told_.end() && std::llabs(it->second - reset) <= SAME_RESET_SLACK_SECONDS) continue;
    told_[key] = reset;
    std::string text = tool_label(r.tool) + " " + r.window + " limit at " + whole_percent(r.used_percent);
    if (r.resets_at) text += ", resets " + local_clock(*r.resets_at, now, to_local);
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace tavrolin::limits
