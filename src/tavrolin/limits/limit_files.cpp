/*
 * Writes and reads the two small JSON files shared through the data folder, one with plan limit
 * readings and one with a day's cost figure. Each has a function that turns the value into text, a
 * parser that checks the text, and a reader that builds the path, loads the file and parses it.
 * The serializers only return text; putting it on disk is a separate call to
 * write_file_atomically. The parsers treat the text as foreign input: a broken document gives
 * nothing, while a bad optional figure only falls back to its default.
 */
#include "tavrolin/limits/limit_files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <system_error>

#include "platform/private_file.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/json.h"

namespace tavrolin::limits {

using records::LimitReading;

namespace fs = std::filesystem;

std::string shared_file_path(const std::string& data_dir, const char* name) {
  return util::path_to_utf8(util::path_from_utf8(data_dir) / name);
}

bool write_file_atomically(const std::string& path, const std::string& data) {
  static std::atomic<unsigned> counter{0};
  const fs::path target = util::path_from_utf8(path);
  // Unique enough among concurrent writers (the bridge runs several times a second).
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // The temporary name starts from the target's full path, so both lie in one folder. A rename
  // across file systems would fail instead of replacing the old file in one step.
  fs::path tmp = target;
  // The counter separates writes of this process that get the same clock stamp.
  tmp += "." + std::to_string(stamp) + "-" + std::to_string(counter++) + ".tmp";
  // Owner-only from its first byte, whatever the writer's umask: the bridge
  // runs in Claude Code's process, not under the agent's.
  std::error_code ec;
  if (!platform::write_private_file(util::path_to_utf8(tmp), data)) {
    fs::remove(tmp, ec);
    return false;
  }
  fs::rename(tmp, target, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

namespace {

bool percent_ok(double v) { return claude_percent_ok(v); }

}  // namespace

std::string claude_limits_json(const std::vector<LimitReading>& readings) {
  util::OrderedJson doc = util::OrderedJson::object();
  // The newest observation: a window kept from an earlier reading does not
  // age the one read now.
  util::Micros observed = 0;
  // One time stands for the whole file, and parse_claude_limits gives it back to each window.
  // Per-window observation times do not survive the round trip.
  for (const LimitReading& r : readings) observed = std::max(observed, r.observed_at);
  doc["observed_at"] = readings.empty() ? std::string() : util::format_utc_iso(observed);
  util::OrderedJson windows = util::OrderedJson::array();
  for (const LimitReading& r : readings) {
    util::OrderedJson w = util::OrderedJson::object();
    w["window_minutes"] = r.window_minutes;
    w["used_percent"] = r.used_percent;
    w["resets_at"] = r.resets_at ? util::OrderedJson(*r.resets_at) : util::OrderedJson(nullptr);
    windows.push_back(std::move(w));
  }
  doc["windows"] = std::move(windows);
  return util::dump_ascii(doc);
}

std::vector<LimitReading> parse_claude_limits(const std::string& text) {
  std::vector<LimitReading> out;
  const auto doc = util::parse_json(text, 8);
  if (!doc || !doc->is_object()) return out;
  const auto observed_text = util::get_string(*doc, "observed_at");
  const auto observed = observed_text ? util::parse_iso(*observed_text) : std::nullopt;
  const util::Json* windows = util::get_array(*doc, "windows");
  if (!observed || !windows) return out;
  for (const util::Json& w : *windows) {
    // The cap counts accepted readings, so malformed entries do not use it up. One bad window is
    // skipped alone and the others are kept.
    if (!w.is_object() || out.size() >= 8) continue;
    const auto minutes = util::get_int(w, "window_minutes");
    const auto used = util::get_number(w, "used_percent");
    if (!minutes || *minutes <= 0 || !used || !percent_ok(*used)) continue;
    LimitReading r;
    r.tool = records::LIMITS_TOOL_CLAUDE;
    r.window_minutes = *minutes;
    // The name is derived from the length again, so the file cannot carry a name that disagrees
    // with its minutes.
    r.window = records::window_name(*minutes);
    r.used_percent = *used;
    r.resets_at = records::checked_resets_at(util::get_int(w, "resets_at"));
    r.observed_at = *observed;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<LimitReading> read_claude_limits(const std::string& data_dir) {
  const auto text = util::read_file(util::path_from_utf8(shared_file_path(data_dir, CLAUDE_LIMITS_FILE)),
                                    SHARED_FILE_MAX_BYTES);
  return text ? parse_claude_limits(*text) : std::vector<LimitReading>{};
}

std::string today_figure_json(const TodayFigure& figure) {
  util::OrderedJson doc = util::OrderedJson::object();
  doc["date"] = figure.date;
  // Null keeps an unavailable cost apart from a real zero: statusline_text leaves out the day's
  // part for the first and shows $0.00 for the second.
  doc["cost_usd"] = figure.cost_usd ? util::OrderedJson(*figure.cost_usd) : util::OrderedJson(nullptr);
  doc["sessions"] = figure.sessions;
  doc["live_cost_usd"] = figure.live_cost_usd;
  return util::dump_ascii(doc);
}

std::optional<TodayFigure> parse_today_figure(const std::string& text) {
  const auto doc = util::parse_json(text, 4);
  if (!doc || !doc->is_object()) return std::nullopt;
  TodayFigure f;
  const auto date = util::get_string(*doc, "date");
  // The date is the one required field, and only its length is checked. Readers compare it as text
  // with their own date, so ten characters that are no date simply never match.
  if (!date || date->size() != 10) return std::nullopt;
  f.date = *date;
  if (const auto cost = util::get_number(*doc, "cost_usd"); cost && std::isfinite(*cost) && *cost >= 0)
    f.cost_usd = *cost;
  f.sessions = util::get_int(*doc, "sessions").value_or(0);
  if (const auto live = util::get_number(*doc, "live_cost_usd"); live && std::isfinite(*live) && *live >= 0)
    f.live_cost_usd = *live;
  return f;
}

std::optional<TodayFigure> read_today_figure(const std::string& data_dir) {
  const auto text = util::read_file(util::path_from_utf8(shared_file_path(data_dir, TODAY_FIGURE_FILE)),
                                    SHARED_FILE_MAX_BYTES);
  return text ? parse_today_figure(*text) : std::nullopt;
}

}  // namespace tavrolin::limits
