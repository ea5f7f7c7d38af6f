#include "tavrolin/usage_tools/log_fingerprint.h"

#include <chrono>
#include <limits>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/log_file.h"
#include "tavrolin/usage_tools/content_stamp.h"
#include "tavrolin/usage_tools/log_view.h"
#include "tavrolin/usage_tools/usage_rules.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/strings.h"
#include "tavrolin/util/time.h"

namespace tavrolin::usage_tools {

namespace fs = std::filesystem;

namespace {

std::string join(const std::string& base, std::initializer_list<const char*> parts) {
  fs::path p = util::path_from_utf8(base);
  for (const char* part : parts) p /= part;
  return util::path_to_utf8(p);
}

// FNV-1a over the bytes, then a final mix so that sums of many stay spread.
std::uint64_t hash_bytes(std::uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

std::uint64_t file_hash(const std::string& path, std::uint64_t bytes, std::uint64_t content) {
  std::uint64_t h = hash_bytes(0xcbf29ce484222325ULL, path);
  h = hash_bytes(h, std::string_view(reinterpret_cast<const char*>(&bytes), sizeof bytes));
  h = hash_bytes(h, std::string_view(reinterpret_cast<const char*>(&content), sizeof content));
  return mix(h);
}

// A file's part of a fingerprint: its path, size and what it holds (its edge
// digest), so that a file touched without a new byte leaves the fingerprint
// as it was. One that cannot be read goes in by its modification time.
std::uint64_t file_part(const std::string& key, const fs::path& path, std::uint64_t bytes, std::int64_t ticks) {
  const auto content = content_stamps().digest(key, path, bytes, ticks);
  return file_hash(key, bytes, content ? *content : static_cast<std::uint64_t>(ticks) ^ 0x9e3779b97f4a7c15ULL);
}

}  // namespace

std::vector<std::string> claude_log_folders(const std::string& home, const std::optional<std::string>& setting) {
  std::vector<std::string> dirs;
  if (setting && !util::trim(*setting).empty()) {
    for (const auto& part : util::split(*setting, ',')) {
      std::string dir(util::trim(part));
      if (dir.empty()) continue;
      // A config folder holding projects/, or projects/ itself. Told when the
      // service is made: a projects/ made later lies inside the whole folder.
      const std::string projects = join(dir, {"projects"});
      dirs.push_back(util::is_directory(util::path_from_utf8(projects)) ? projects : dir);
    }
  } else if (!home.empty()) {
    dirs = {join(home, {".config", "claude", "projects"}), join(home, {".claude", "projects"})};
  }
  return dirs;
}

std::vector<std::string> codex_log_folders(const std::string& home, const std::optional<std::string>& setting) {
  std::string codex = setting && !util::trim(*setting).empty() ? std::string(util::trim(*setting))
                      : home.empty()                           ? std::string()
                                                               : join(home, {".codex"});
  if (codex.empty()) return {};
  return {join(codex, {"sessions"}), join(codex, {"archived_sessions"})};
}

ToolRoots ccusage_tool_roots(const std::string& home, const EnvLookup& env) {
  ToolRoots roots;
  for (const UsageRules& rules : all_usage_rules()) {
    if (!rules.log_folders) continue;
    const std::optional<std::string> setting = env ? env(std::string(rules.folder_variable)) : std::nullopt;
    // A tool whose setting names a folder keeps an empty list: its folders are then
    // known to hold nothing, as before. Without home and setting it is left out.
    std::vector<std::string> dirs = rules.log_folders(home, setting);
    if (!dirs.empty() || (setting && !util::trim(*setting).empty())) roots[std::string(rules.slug)] = std::move(dirs);
  }
  return roots;
}

LogFingerprint fingerprint_logs(const std::vector<std::string>& roots, std::int64_t since_unix_micros,
                                bool listing_lags, std::size_t max_files) {
  LogFingerprint fp;
  // Modification times stay in the file clock; the two instants are moved into it once.
  const auto file_now = fs::file_time_type::clock::now();
  const auto since = file_now - std::chrono::duration_cast<fs::file_time_type::duration>(
                                    std::chrono::microseconds(util::now_micros() - since_unix_micros));
  const auto recent = file_now - std::chrono::seconds(2);
  // Where a listing lags for a file its writer holds open (Windows keeps the
  // folder's copy of size and time until the handle closes), a file listed
  // as written in the week before the window is stamped from its own handle.
  const auto lookback = since - std::chrono::hours(24 * 7);
  for (const auto& root : roots) {
    std::error_code ec;
    const fs::path dir = util::path_from_utf8(root);
    if (!fs::is_directory(dir, ec)) continue;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
    if (ec) {
      fp.complete = false;
      continue;
    }
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code fec;
      if (!it->is_regular_file(fec) || fec) continue;
      const auto size = it->file_size(fec);
      if (fec) continue;  // gone between listing and reading: the next walk tells
      const auto mtime = it->last_write_time(fec);
      if (fec) continue;
      if (++fp.files > max_files) {
        fp.complete = false;
        return fp;
      }
      std::uint64_t bytes = size;
      std::int64_t ticks = mtime.time_since_epoch().count();
      bool in_window = mtime >= since, just_written = mtime >= recent;
      if (listing_lags && mtime >= lookback) {
        if (auto file = platform::open_log_file(it->path()))
          if (auto stamp = file->stamp()) {
            // In the file clock's units, moved by the same offset as the threshold.
            const auto own = file_now - std::chrono::duration_cast<fs::file_time_type::duration>(
                                            std::chrono::nanoseconds(util::now_micros() * 1000 - stamp->mtime_ns));
            bytes = stamp->size;
            ticks = stamp->mtime_ns;
            in_window = in_window || own >= since;
            just_written = just_written || own >= recent;
          }
      }
      fp.digest += file_part(util::path_to_utf8(it->path()), it->path(), bytes, ticks);
      if (in_window) fp.any_since = true;
      if (just_written) fp.recent = true;
    }
    if (ec) fp.complete = false;
  }
  return fp;
}

std::optional<LogFingerprint> fingerprint_claude_window(const std::vector<std::string>& roots,
                                                        std::int64_t since_unix_micros,
                                                        std::int64_t until_unix_micros, bool listing_lags) {
  if (since_unix_micros == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  const std::string* projects = nullptr;
  for (const auto& root : roots) {
    if (!util::is_directory(util::path_from_utf8(root))) continue;
    if (projects) return std::nullopt;  // the tool weighs replies across both
    projects = &root;
  }
  if (!projects || util::path_from_utf8(*projects).filename() != "projects") return std::nullopt;
  auto files = claude_window_files(*projects, since_unix_micros, until_unix_micros);
  if (!files) return std::nullopt;

  LogFingerprint fp;
  fp.window_only = true;
  const auto file_now = fs::file_time_type::clock::now();
  const auto since = file_now - std::chrono::duration_cast<fs::file_time_type::duration>(
                                    std::chrono::microseconds(util::now_micros() - since_unix_micros));
  const auto recent = file_now - std::chrono::seconds(2);
  const auto lookback = since - std::chrono::hours(24 * 7);
  const fs::path base = util::path_from_utf8(*projects);
  for (const auto& f : *files) {
    std::uint64_t bytes = f.size;
    std::int64_t ticks = f.modified.time_since_epoch().count();
    bool in_view = f.answers, just_written = f.modified >= recent;
    // Where the listing lags (see fingerprint_logs), a file written lately
    // is stamped from its own handle; one the listing put before the window
    // that was written in it has joined the set.
    if (listing_lags && f.modified >= lookback) {
      if (auto file = platform::open_log_file(base / util::path_from_utf8(f.relative)))
        if (auto stamp = file->stamp()) {
          const auto own = file_now - std::chrono::duration_cast<fs::file_time_type::duration>(
                                          std::chrono::nanoseconds(util::now_micros() * 1000 - stamp->mtime_ns));
          bytes = stamp->size;
          ticks = stamp->mtime_ns;
          in_view = in_view || (!f.in_view && own >= since);
          just_written = just_written || own >= recent;
        }
    }
    if (!in_view) continue;
    ++fp.files;
    fp.any_since = true;
    if (just_written) fp.recent = true;
    const fs::path path = base / util::path_from_utf8(f.relative);
    fp.digest += file_part(util::path_to_utf8(path), path, bytes, ticks);
  }
  return fp;
}

}  // namespace tavrolin::usage_tools
