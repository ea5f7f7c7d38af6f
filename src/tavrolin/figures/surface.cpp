/*
 * Decides which surface of a tool produced each conversation by reading the conversation's own
 * log, and filters usage entries down to one surface. filter_by_surface picks the rule for a slug
 * and hands over to the Codex filter, which reads the originator from a rollout's first line, or
 * to the Claude filter, which searches the log lines for an entrypoint. Both remember their
 * lookups for one filter call; below the Claude one, a process-wide table guarded by a mutex also
 * keeps how far each log was read. The other Codex functions take the start, first activity and
 * folder from the same rollout candidates.
 */
#include "tavrolin/figures/surface.h"

#include <fstream>
#include <mutex>
#include <unordered_map>

#include "tavrolin/detection/detectors/base.h"
#include "tavrolin/detection/terminal.h"
#include "platform/log_file.h"
#include "tavrolin/logs/jsonl_scan.h"
#include "tavrolin/logs/log_readers.h"
#include "tavrolin/records/usage_entry.h"
#include "tavrolin/usage_tools/usage_rules.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/strings.h"
#include "tavrolin/util/time.h"
#include "tavrolin/util/utf8.h"

namespace tavrolin::figures {

using util::Json;

namespace {

// A rollout's metadata line carries the session's instructions; anything
// longer than this is not a line we can trust.
constexpr std::size_t kMaxFirstLineBytes = 8u << 20;

// The first line of a file parsed as a JSON object; nothing when the file
// cannot be opened, the line is empty, too long, not valid UTF-8 or not an
// object.
std::optional<Json> first_line_object(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  char buf[4096];
  bool done = false;
  // A short last read puts the stream in a failed state but still delivers bytes, so gcount
  // decides whether there is data. A file without a newline is therefore taken whole as its first
  // line.
  while (!done && in) {
    in.read(buf, sizeof buf);
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(got));
    if (auto nl = chunk.find('\n'); nl != std::string_view::npos) {
      chunk = chunk.substr(0, nl);
      done = true;
    }
    // Checked before appending, so line never grows past 8,388,608 bytes; a line of exactly that
    // length is still accepted. Without the limit a huge file with no newline would be loaded
    // whole into memory.
    if (line.size() + chunk.size() > kMaxFirstLineBytes) return std::nullopt;
    line.append(chunk);
  }
  // The byte order mark and the carriage return of a CRLF ending are not part of the JSON text, so
  // both go before parsing.
  if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  auto value = util::parse_json(line);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

// A missing key and a value of another type give the same answer, nothing, so callers need no type
// check of their own. An empty string is returned as text; codex_repo, which minds, tests for it.
std::optional<std::string> text_field(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The rollout's live file, then its archived copy (not checked for existence).
std::vector<std::filesystem::path> codex_rollout_candidates(const Settings& settings,
                                                            std::string_view id) {
  return logs::codex_rollout_paths(settings, id);
}

}  // namespace

// A candidate whose first line is unreadable or has no text timestamp is passed over rather than
// ending the search, so the archived copy can answer for a live file that is missing or damaged.
std::optional<std::string> codex_rollout_started(const Settings& settings, std::string_view id) {
  for (const auto& path : codex_rollout_candidates(settings, id)) {
    auto line = first_line_object(path);
    if (!line) continue;
    if (auto ts = text_field(*line, "timestamp")) return ts;
  }
  return std::nullopt;
}

std::optional<std::string> codex_first_activity_in(const Settings& settings, std::string_view id,
                                                   std::string_view since, std::string_view until) {
  // The bounds are compared as text below, which matches date order only for well-formed dates, so
  // a malformed one ends the call before a log is opened.
  if (!util::parse_date(since) || !util::parse_date(until)) return std::nullopt;
  for (const auto& path : codex_rollout_candidates(settings, id)) {
    std::optional<std::string> found;
    try {
      // Returning true asks for the next line and false ends the scan, so found holds the first
      // match in file order, not the earliest time. With since 2025-03-01 and until 2025-03-02,
      // only lines dated 2025-03-01 match.
      logs::for_each_json_line(path, [&](const Json& obj) {
        auto it = obj.find("timestamp");
        if (it == obj.end()) return true;
        auto date = logs::timestamp_local_date(*it);
        if (date && since <= *date && *date < until && it->is_string()) {
          found = it->get<std::string>();
          return false;
        }
        return true;
      });
    } catch (const std::exception&) {
      // A file that fails half way is as good as an unopenable one.
    }
    if (found) return found;
  }
  return std::nullopt;
}

// The two ways of lacking a payload differ: a first line without the key settles the search with
// an empty object, while a payload that is not an object lets the next candidate try.
Json read_codex_rollout_meta(const Settings& settings, std::string_view id) {
  for (const auto& path : codex_rollout_candidates(settings, id)) {
    auto line = first_line_object(path);
    if (!line) continue;
    auto it = line->find("payload");
    if (it == line->end()) return Json::object();
    if (it->is_object()) return *it;
  }
  return Json::object();
}

namespace detail {

std::optional<std::string> read_codex_originator(const Settings& settings, std::string_view id,
                                                 OriginatorCache& cache) {
  // A stored nothing is a hit as well, so a conversation without an originator does not have its
  // rollout opened again within the call.
  if (auto hit = cache.find(id); hit != cache.end()) return hit->second;
  auto originator = text_field(read_codex_rollout_meta(settings, id), "originator");
  cache.emplace(std::string(id), originator);
  return originator;
}

}  // namespace detail

std::optional<std::string> codex_repo(const Settings& settings, std::string_view id) {
  if (id.empty()) return std::nullopt;
  auto cwd = text_field(read_codex_rollout_meta(settings, id), "cwd");
  if (!cwd || cwd->empty()) return std::nullopt;
  return cwd;
}

UsageEntries filter_codex_by_surface(const Settings& settings, const UsageEntries& entries,
                                          const detectors::BaseDetector* detector) {
  const std::optional<std::string> wanted = detector ? detector->codex_originator : std::nullopt;
  OriginatorCache cache;
  UsageEntries kept;
  for (const UsageEntry& entry : entries) {
    std::optional<std::string> originator;
    if (const auto& id = entry.id) originator = detail::read_codex_originator(settings, *id, cache);
    // Unknown originators fall on the command-line side: nothing never equals a wanted name, and
    // it is not in the excluded set. An entry from "Codex Desktop" is kept when that name is
    // wanted and dropped when none is.
    const bool keep = wanted ? originator == wanted
                             : !(originator && codex_non_cli_originators().count(*originator));
    if (keep) kept.push_back(entry);
  }
  return kept;
}

namespace {

// What each log said of its surface, kept for the process: a log is read
// once, and one that names none yet is read on from where it stopped as it
// grows (the live figures ask on every refresh, and older logs name none).
struct SurfaceScan {
  // Taken before the scan began; it identifies the file and shows later whether it grew.
  platform::FileStamp stamp;
  std::uint64_t committed = 0;  // past the last whole line read
  std::optional<std::string> surface;
};

class SurfaceScans {
 public:
  // Looks up what is kept under the lock, reads the log without it, then stores the result under
  // it again, so a slow read does not hold up other threads. Two threads may scan the same log at
  // once; the later store replaces the earlier.
  std::optional<std::string> of(const std::filesystem::path& path) {
    auto file = platform::open_log_file(path);
    if (!file) return std::nullopt;
    auto stamp = file->stamp();
    if (!stamp) return std::nullopt;
    const std::string key = util::path_to_utf8(path);
    SurfaceScan scan;
    {
      std::lock_guard lock(mutex_);
      if (auto it = scans_.find(key); it != scans_.end()) {
        const SurfaceScan& kept = it->second;
        // The same file, only grown: what was read stands.
        const bool grown = kept.stamp.device == stamp->device && kept.stamp.file_id == stamp->file_id &&
                           kept.stamp.size <= stamp->size;
        // An identical stamp returns the kept answer even when it is nothing, since there is
        // nothing new to read. Otherwise a grown file without a surface resumes at its committed
        // offset, and a replaced or shortened one starts from zero with an empty scan.
        if (kept.stamp == *stamp || (grown && kept.surface)) return kept.surface;
        if (grown) scan = kept;
      }
    }
    std::uint64_t bytes = 0;
    try {
      logs::scan::stream_lines(*file, scan.committed, stamp->size, scan.committed, bytes, [&](std::string_view line, bool) {
        // The text search is a cheap filter before parsing. It can also hit the word inside nested
        // data, so the top-level field decides below.
        if (scan.surface || line.find("\"entrypoint\"") == std::string_view::npos) return;
        std::string_view t = util::trim(line);
        if (t.empty() || t.front() != '{') return;
        std::optional<Json> v = util::is_valid_utf8(t) ? util::parse_json(t) : util::parse_json(util::sanitize_utf8(t));
        if (!v || !v->is_object()) return;
        auto entrypoint = text_field(*v, "entrypoint");
        if (entrypoint && !entrypoint->empty())
          scan.surface = entrypoint->find("desktop") != std::string::npos ? "desktop" : "cli";
      });
    } catch (const std::exception&) {
      return scan.surface;  // unreadable past some point: what was read decides, and is read again
    }
    // Reached only after a complete scan, so an exception leaves the previous entry and its offset
    // in place. The stamp is the one from before the scan: a log that grew meanwhile shows a
    // different one on the next call and is read on.
    scan.stamp = *stamp;
    std::lock_guard lock(mutex_);
    // Dropping the whole table bounds memory without tracking age; the cost is that logs are
    // scanned again from the start.
    if (scans_.size() >= kMaxScans) scans_.clear();
    scans_[key] = scan;
    return scan.surface;
  }

 private:
  static constexpr std::size_t kMaxScans = 8192;
  std::mutex mutex_;
  std::unordered_map<std::string, SurfaceScan> scans_;
};

std::optional<std::string> log_surface(const std::filesystem::path& path) {
  static SurfaceScans scans;
  return scans.of(path);
}

}  // namespace

namespace detail {

std::optional<std::string> claude_surface(const Settings& settings, std::string_view id,
                                          SurfaceCache& cache) {
  if (auto hit = cache.find(id); hit != cache.end()) return hit->second;
  std::optional<std::string> surface;
  // Stops at the first file that names a surface, so the order given by claude_log_files decides
  // between files that disagree.
  for (const auto& path : logs::claude_log_files(settings, id)) {
    surface = log_surface(path);
    if (surface) break;
  }
  cache.emplace(std::string(id), surface);
  return surface;
}

}  // namespace detail

UsageEntries filter_claude_by_surface(const Settings& settings, const UsageEntries& entries,
                                           const SessionRow& session) {
  // Either sign is enough: a row whose source is "desktop" counts as desktop whatever its terminal
  // says.
  const std::string wanted = (session.source == "desktop" || is_desktop(session.terminal)) ? "desktop" : "cli";
  SurfaceCache cache;
  UsageEntries kept;
  for (const UsageEntry& entry : entries) {
    std::optional<std::string> surface;
    if (const auto& id = entry.id) surface = detail::claude_surface(settings, *id, cache);
    if (!surface || *surface == wanted) kept.push_back(entry);
  }
  return kept;
}

// The detector matters only to the originator rule and the session only to the entrypoint rule.
// The detector may be null, which filter_codex_by_surface treats as the command line.
UsageEntries filter_by_surface(const Settings& settings, const UsageEntries& entries, std::string_view slug,
                               const detectors::BaseDetector* detector, const SessionRow& session) {
  const usage_tools::UsageRules* rules = usage_tools::usage_rules(slug);
  switch (rules ? rules->surface : usage_tools::SurfaceRule::None) {
    case usage_tools::SurfaceRule::Originator:
      return filter_codex_by_surface(settings, entries, detector);
    case usage_tools::SurfaceRule::Entrypoint:
      return filter_claude_by_surface(settings, entries, session);
    case usage_tools::SurfaceRule::None:
      break;
  }
  return entries;
}

}  // namespace tavrolin::figures
