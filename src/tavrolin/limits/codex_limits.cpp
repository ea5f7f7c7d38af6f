/*
 * Extracts Codex plan usage from rollout logs: how much of each rate-limit window is used and when
 * it resets. CodexLimitsReader::newest gets the rollouts of the latest day folders from
 * recent_rollouts and scans the newest few backwards with codex_file_limits, which leaves the
 * judging of a line to codex_line_limits. The reader remembers the last file that gave readings
 * and returns them again while that file is unchanged, or when no file tried gives any. A mutex
 * guards this memory.
 */
#include "tavrolin/limits/codex_limits.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <system_error>

#include "tavrolin/util/fs.h"

namespace tavrolin::limits {

using records::LimitReading;

namespace {

namespace fs = std::filesystem;

// A used percent beyond this is not a reading (a provider may report a little over 100).
constexpr double kMaxPercent = 1000;

std::optional<LimitReading> window_reading(const util::Json& rl, const char* key, util::Micros observed) {
  const util::Json* w = util::get_object(rl, key);
  if (!w) return std::nullopt;
  const auto used = util::get_number(*w, "used_percent");
  const auto minutes = util::get_int(*w, "window_minutes");
  if (!used || !std::isfinite(*used) || *used < 0 || *used > kMaxPercent) return std::nullopt;
  // Windows up to 366 days, or 527,040 minutes, are accepted. A bad value drops this window only;
  // the caller still tries the other key.
  if (!minutes || *minutes <= 0 || *minutes > 366 * 24 * 60) return std::nullopt;
  LimitReading r;
  r.tool = records::LIMITS_TOOL_CODEX;
  r.window_minutes = *minutes;
  r.window = records::window_name(*minutes);
  r.used_percent = *used;
  r.resets_at = records::checked_resets_at(util::get_int(*w, "resets_at"));
  r.observed_at = observed;
  return r;
}

}  // namespace

std::vector<LimitReading> codex_line_limits(const util::Json& line) {
  std::vector<LimitReading> out;
  if (!line.is_object()) return out;
  const util::Json* payload = util::get_object(line, "payload");
  if (!payload || util::get_string(*payload, "type") != "token_count") return out;
  const util::Json* rl = util::get_object(*payload, "rate_limits");
  if (!rl) return out;
  // Other named limits (a model's own pool) are not the plan's windows.
  if (const auto id = rl->find("limit_id"); id != rl->end() && !id->is_null() && *id != "codex") return out;
  // Readings are dated by the line itself, not by the moment the file is read, so a line without a
  // parsable timestamp yields none.
  const auto ts = util::get_string(line, "timestamp");
  const auto observed = ts ? util::parse_iso(*ts) : std::nullopt;
  if (!observed) return out;
  for (const char* key : {"primary", "secondary"}) {
    auto r = window_reading(*rl, key, *observed);
    if (!r) continue;
    // Two keys naming one window length: the first stands.
    if (std::none_of(out.begin(), out.end(), [&](const LimitReading& o) { return o.window_minutes == r->window_minutes; }))
      out.push_back(std::move(*r));
  }
  return out;
}

std::vector<LimitReading> codex_file_limits(const fs::path& file, std::uintmax_t tail_bytes) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  // A file of 1000 bytes with tail_bytes 300 is read from offset 700; one no larger than
  // tail_bytes is read whole.
  const std::uintmax_t start = size > tail_bytes ? size - tail_bytes : 0;
  in.seekg(static_cast<std::streamoff>(start));
  std::string text(static_cast<std::size_t>(size - start), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // The file may have become shorter since its size was taken, so the zero padding behind the
  // delivered bytes is cut off.
  text.resize(static_cast<std::size_t>(in.gcount()));
  std::size_t begin = 0;
  if (start > 0) {
    // The first line of a tail is cut.
    begin = text.find('\n');
    if (begin == std::string::npos) return {};
    ++begin;
  }
  // From the end: the last line with readings wins. Only lines that can hold
  // them are parsed.
  std::size_t end = text.size();
  // end is exclusive and, after the first round, sits on the newline that closes the line. For
  // "a\nb\n" it starts at 4, giving an empty line, then moves to 3 for "b" and to 1 for "a".
  while (end > begin) {
    std::size_t nl = text.rfind('\n', end - 1);
    std::size_t line_start = (nl == std::string::npos || nl < begin) ? begin : nl + 1;
    std::string_view line(text.data() + line_start, end - line_start);
    if (line.find("\"rate_limits\"") != std::string_view::npos && line.find("token_count") != std::string_view::npos) {
      if (auto json = util::parse_json(line, 32)) {
        auto readings = codex_line_limits(*json);
        if (!readings.empty()) return readings;
      }
    }
    // Has to come before the step back: with line_start at 0, the subtraction would wrap around to
    // a huge offset.
    if (line_start == begin) break;
    end = line_start - 1;
  }
  return {};
}

namespace {

// The entries of `dir` that are folders, highest name first.
std::vector<fs::path> subfolders_desc(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const std::string& name : util::list_dir(dir)) {
    const fs::path p = dir / util::path_from_utf8(name);
    if (util::is_directory(p)) out.push_back(p);
  }
  // Reversing puts the highest name first only as long as list_dir gives names in ascending order.
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

std::vector<fs::path> recent_rollouts(const fs::path& root) {
  constexpr std::size_t kDays = 2;
  std::vector<fs::path> days;
  for (const fs::path& year : subfolders_desc(root)) {
    for (const fs::path& month : subfolders_desc(year)) {
      for (const fs::path& day : subfolders_desc(month)) {
        days.push_back(day);
        // Each of the three loops needs its own break to stop at two day folders. These need not
        // be adjacent dates or share a month: 2025/03/01 and 2025/02/27 are both taken when
        // nothing lies between them.
        if (days.size() == kDays) break;
      }
      if (days.size() == kDays) break;
    }
    if (days.size() == kDays) break;
  }
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  for (const fs::path& day : days) {
    for (const std::string& name : util::list_dir(day)) {
      if (name.size() < 6 || name.compare(name.size() - 6, 6, ".jsonl") != 0) continue;
      const fs::path p = day / util::path_from_utf8(name);
      std::error_code ec;
      const auto t = fs::last_write_time(p, ec);
      if (!ec && util::is_file(p)) files.emplace_back(t, p);
    }
  }
  // Being stable, the sort leaves files with equal times in the order collected, newer day folder
  // first.
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> out;
  for (auto& f : files) out.push_back(std::move(f.second));
  return out;
}

std::vector<LimitReading> CodexLimitsReader::newest() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (root_.empty()) return {};
  // The newest-modified rollout that holds a reading (a fresh one may not yet).
  constexpr std::size_t kFilesTried = 4;
  const auto files = recent_rollouts(util::path_from_utf8(root_));
  for (std::size_t i = 0; i < files.size() && i < kFilesTried; ++i) {
    std::error_code ec;
    // Size and time are taken before the file is read, so lines added during the read make the
    // next comparison fail and the file is read again.
    const auto size = fs::file_size(files[i], ec);
    if (ec) continue;
    const auto mtime = fs::last_write_time(files[i], ec);
    if (ec) continue;
    // Newer files without readings have already been passed over here. They are scanned again on
    // each call, since only a file that gave readings is remembered.
    if (files[i] == file_ && size == size_ && mtime == mtime_) return readings_;
    auto readings = codex_file_limits(files[i]);
    if (readings.empty()) continue;
    file_ = files[i];
    size_ = size;
    mtime_ = mtime;
    readings_ = std::move(readings);
    return readings_;
  }
  // The last known readings stand, still carrying their old observed_at; before a first success
  // the list is empty.
  return readings_;
}

}  // namespace tavrolin::limits
