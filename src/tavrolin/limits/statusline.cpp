/*
 * Turns the JSON that Claude Code hands to a status-line command into checked values, and those
 * values into one line of text. parse_statusline_input fills a StatuslineInput, recording apart
 * the windows whose percentage was out of range. keep_last_good can then fill those gaps from
 * stored readings, so it has to run before statusline_text or readings_changed sees the input.
 * Missing or unusable fields just leave their part out of the line. Nothing is kept between calls;
 * the clock and the local time conversion are passed in.
 */
#include "tavrolin/limits/statusline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tavrolin/util/json.h"
#include "tavrolin/util/time.h"

namespace tavrolin::limits {

namespace {

// Sunday is index 0; the weekday arithmetic in local_clock depends on this order.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// A reset time as Claude Code writes it: Unix seconds (a whole number
// written as a real is accepted) or an ISO-8601 date-time.
std::optional<std::int64_t> reset_seconds(const util::Json& w) {
  const auto it = w.find("resets_at");
  if (it == w.end()) return std::nullopt;
  if (it->is_number()) {
    const auto v = util::get_number(w, "resets_at");
    // The range is checked before the cast, because converting a double that does not fit into an
    // integer is undefined behaviour. The cast then drops any fraction.
    if (!v || !std::isfinite(*v) || *v <= 0 || *v > double(MAX_RESETS_AT_SECONDS)) return std::nullopt;
    return checked_resets_at(static_cast<std::int64_t>(*v));
  }
  if (it->is_string()) {
    const auto text = util::get_string(w, "resets_at");
    if (!text || text->size() > 64) return std::nullopt;
    const auto at = util::parse_iso(*text);
    if (!at) return std::nullopt;
    return checked_resets_at(*at / 1'000'000);
  }
  return std::nullopt;
}

// One window of rate_limits: a reading, refused (a percentage out of range),
// or nothing (absent or not a number).
void claude_window(const util::Json& rl, const char* key, std::int64_t minutes, util::Micros now,
                   StatuslineInput& in) {
  const util::Json* w = util::get_object(rl, key);
  if (!w) return;
  const auto used = util::get_number(*w, "used_percentage");
  if (!used) return;
  // A window refused here is not the same as an absent one: keep_last_good restores only windows
  // listed as refused.
  if (!std::isfinite(*used) || !claude_percent_ok(*used)) {
    in.refused_windows.push_back(minutes);
    return;
  }
  LimitReading r;
  r.tool = LIMITS_TOOL_CLAUDE;
  r.window_minutes = minutes;
  r.window = window_name(minutes);
  r.used_percent = *used;
  r.resets_at = reset_seconds(*w);
  r.observed_at = now;
  in.readings.push_back(std::move(r));
}

std::optional<std::string> bounded_text(const util::Json& obj, std::string_view key, std::size_t max) {
  auto s = util::get_string(obj, key);
  // Text that is too long is dropped whole, not cut, so a caller never gets part of an id.
  if (!s || s->empty() || s->size() > max) return std::nullopt;
  return s;
}

std::string money(double v) {
  char buf[32];
  // Amounts under a cent get four decimals so that they do not show as zero: 0.004 gives $0.0040,
  // while exactly 0 gives $0.00.
  std::snprintf(buf, sizeof buf, v > 0 && v < 0.01 ? "$%.4f" : "$%.2f", v);
  return buf;
}

std::string percent(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f%%", std::floor(v + 0.5));
  return buf;
}

// Printable ASCII only: a status line is no place for control characters.
std::string printable(std::string_view s) {
  std::string out;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f) out += c;
  // Bytes outside the range are dropped first, so the limit of 40 counts only characters that are
  // shown. A name with no printable ASCII comes out empty and the caller skips it.
  return out.substr(0, 40);
}

}  // namespace

StatuslineInput parse_statusline_input(std::string_view text, util::Micros now) {
  StatuslineInput in;
  if (text.size() > STATUSLINE_INPUT_MAX_BYTES) return in;
  const auto doc = util::parse_json(text, STATUSLINE_MAX_DEPTH);
  if (!doc || !doc->is_object()) return in;
  in.session_id = bounded_text(*doc, "session_id", 128);
  if (const util::Json* model = util::get_object(*doc, "model")) {
    in.model = bounded_text(*model, "display_name", 80);
    // The id is used when the display name is missing, empty or too long.
    if (!in.model) in.model = bounded_text(*model, "id", 80);
  }
  if (const util::Json* cost = util::get_object(*doc, "cost")) {
    if (const auto c = util::get_number(*cost, "total_cost_usd"); c && std::isfinite(*c) && *c >= 0 && *c < 1e7)
      in.session_cost_usd = *c;
  }
  if (const util::Json* rl = util::get_object(*doc, "rate_limits")) {
    // Five-hour before weekly is the order that keep_last_good also produces and that
    // readings_changed relies on.
    claude_window(*rl, "five_hour", FIVE_HOUR_MINUTES, now, in);
    claude_window(*rl, "seven_day", WEEKLY_MINUTES, now, in);
  }
  return in;
}

std::string local_clock(std::int64_t at_seconds, util::Micros now, const ToLocal& to_local) {
  const platform::CivilTime at = to_local(at_seconds);
  const platform::CivilTime today = to_local(now / 1'000'000);
  char buf[32];
  // Both dates are local, so a reset shortly after midnight gets its weekday even when it is only
  // an hour away.
  if (at.year == today.year && at.month == today.month && at.day == today.day) {
    std::snprintf(buf, sizeof buf, "%02d:%02d", at.hour, at.minute);
  } else {
    const std::int64_t days = util::utc_seconds(util::CivilDay{at.year, at.month, at.day}, 0, 0, 0) / 86'400;
    // Day 0 gives 11 % 7 = 4, Thu, and day 3 gives 14 % 7 = 0, Sun. Adding 11 also keeps the sum
    // positive for days before 1970, where days % 7 can be as low as -6.
    const int wd = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    std::snprintf(buf, sizeof buf, "%s %02d:%02d", kWeekdays[wd], at.hour, at.minute);
  }
  return buf;
}

std::string statusline_text(const StatuslineInput& input, const std::optional<TodayFigure>& today,
                            const std::string& today_date, util::Micros now, const ToLocal& to_local) {
  std::vector<std::string> parts;
  if (input.model) {
    std::string m = printable(*input.model);
    if (!m.empty()) parts.push_back(std::move(m));
  }
  // The date check keeps yesterday's figure from being shown as today's when the file has not been
  // rewritten since midnight.
  if (today && today->date == today_date && today->cost_usd) {
    // The day's total first; its live part, still growing, beside it.
    if (today->live_cost_usd >= 0.005)
      parts.push_back("today ~" + money(*today->cost_usd + today->live_cost_usd) + " (~" +
                      money(today->live_cost_usd) + " live)");
    else
      parts.push_back("today " + money(*today->cost_usd));
  }
  for (const LimitReading& r : input.readings) {
    std::string part = r.window + " " + percent(r.used_percent);
    if (r.resets_at) part += " (resets " + local_clock(*r.resets_at, now, to_local) + ")";
    parts.push_back(std::move(part));
  }
  if (input.session_cost_usd) parts.push_back("session " + money(*input.session_cost_usd));
  if (parts.empty()) return "Tavrolin";
  std::string line;
  for (const std::string& p : parts) {
    if (!line.empty()) line += " | ";
    line += p;
  }
  return line;
}

void keep_last_good(StatuslineInput& input, const std::vector<LimitReading>& stored) {
  if (input.refused_windows.empty()) return;
  std::vector<LimitReading> merged;
  // The list is rebuilt in fixed order. A fresh reading wins; a refused window takes the stored
  // one with its own observation time; a window that was merely absent stays out, even if a stored
  // reading exists. With five-hour use sent as 130 and 62 stored, 62 is shown.
  for (const std::int64_t minutes : {FIVE_HOUR_MINUTES, WEEKLY_MINUTES}) {
    const auto same = [minutes](const LimitReading& r) { return r.window_minutes == minutes; };
    if (auto it = std::find_if(input.readings.begin(), input.readings.end(), same); it != input.readings.end()) {
      merged.push_back(*it);
    } else if (std::find(input.refused_windows.begin(), input.refused_windows.end(), minutes) !=
               input.refused_windows.end()) {
      if (auto kept = std::find_if(stored.begin(), stored.end(), same); kept != stored.end()) merged.push_back(*kept);
    }
  }
  input.readings = std::move(merged);
}

bool readings_changed(const std::vector<LimitReading>& now, const std::vector<LimitReading>& before) {
  // Comparing sizes first keeps before[i] in range. The lists are matched by position, so the same
  // windows in another order would count as a change.
  if (now.size() != before.size()) return true;
  for (std::size_t i = 0; i < now.size(); ++i)
    if (!same_figures(now[i], before[i])) return true;
  return false;
}

}  // namespace tavrolin::limits
