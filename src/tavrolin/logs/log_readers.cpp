// What the log readers share: local dates, the plain JSON Lines iterator,
// safe ids, and the grouping of Claude conversations that share replies.
#include "tavrolin/logs/log_readers.h"

#include <algorithm>

#include "platform/local_time.h"
#include "platform/log_file.h"
#include "tavrolin/logs/jsonl_scan.h"
#include "tavrolin/util/strings.h"
#include "tavrolin/util/time.h"
#include "tavrolin/util/utf8.h"

namespace tavrolin::logs {

// Text that parse_date accepts keeps the day it names, with no time zone shift. Other text goes
// through parse_iso_local, and its day is the one the local calendar shows at that moment.
std::optional<std::string> timestamp_local_date(std::string_view timestamp) {
  if (timestamp.empty()) return std::nullopt;
  if (auto d = util::parse_date(timestamp)) return util::format_date(*d);
  auto t = platform::parse_iso_local(timestamp);
  if (!t) return std::nullopt;
  return platform::local_date(*t);
}

std::optional<std::string> timestamp_local_date(const util::Json& timestamp) {
  if (!timestamp.is_string()) return std::nullopt;
  return timestamp_local_date(std::string_view(timestamp.get_ref<const std::string&>()));
}

bool for_each_json_line(const std::filesystem::path& file,
                        const std::function<bool(const util::Json& object)>& on_object) {
  // A file that does not open is an ordinary false, while one that opened but gives no stamp
  // throws, so a caller can tell absent from unreadable.
  auto f = platform::open_log_file(file);
  if (!f) return false;
  auto stamp = f->stamp();
  if (!stamp) throw LogReadError("log file metadata unreadable");
  std::uint64_t committed = 0, bytes = 0;
  bool go = true;
  // Reading stops at the first line that ends the walk; the rest is not read.
  try {
    scan::stream_lines(*f, 0, stamp->size, committed, bytes, [&](std::string_view line, bool) {
      // The line callback has no return value to stop the scan with, so an on_object that returned
      // false takes effect here, when the next line arrives. The int is caught below and counts as
      // success; a LogReadError is not an int and still reaches the caller.
      if (!go) throw 0;
      std::string_view t = util::trim(line);
      if (t.empty() || t.front() != '{') return;
      std::optional<util::Json> v;
      if (util::is_valid_utf8(t)) v = util::parse_json(t);
      else v = util::parse_json(util::sanitize_utf8(t));
      // A line that fails to parse leaves go as it was, so a broken line is skipped and the walk
      // continues.
      if (v && v->is_object()) go = on_object(*v);
    });
  } catch (int) {
  }
  return true;
}

bool is_safe_path_id(std::string_view id, bool allow_slash) {
  if (id.empty()) return false;
  if (id.find('\0') != std::string_view::npos) return false;
  // Refused anywhere in the text, not just as a whole part, so "a..b" fails too.
  if (id.find("..") != std::string_view::npos) return false;
  if (id.find(':') != std::string_view::npos) return false;  // drive letters, streams
  if (id.find('\\') != std::string_view::npos) return false;
  if (!allow_slash && id.find('/') != std::string_view::npos) return false;
  // Matters when slashes are allowed: appending an absolute path to a root with std::filesystem
  // discards the root.
  if (id.front() == '/') return false;
  // No empty or "." component either: an id names a file, never a folder of the tree.
  for (const auto& part : util::split(id, '/'))
    if (part.empty() || part == ".") return false;
  return true;
}

std::map<std::string, std::string> chain_groups(const Settings& settings,
                                                std::optional<std::string_view> slug,
                                                const std::vector<std::string>& ids, LogCache* cache) {
  std::map<std::string, std::string> groups;
  if (!slug || *slug != "claude" || ids.size() < 2) {
    for (const auto& id : ids) groups[id] = id;
    return groups;
  }
  std::map<std::string, std::vector<ReplyKey>> keys;
  for (const auto& id : ids) {
    if (keys.count(id)) continue;
    try {
      keys[id] = reply_keys(settings, id, cache);
    } catch (const LogReadError&) {
      // With no keys the id shares nothing, so it ends up as its own group and no later id can
      // join it.
      keys[id] = {};
    }
  }
  // Looks up the keys of the shorter list in the longer one by binary search, which relies on
  // reply_keys returning them sorted.
  auto share = [](const std::vector<ReplyKey>& a, const std::vector<ReplyKey>& b) {
    const auto& small = a.size() <= b.size() ? a : b;
    const auto& large = a.size() <= b.size() ? b : a;
    return std::any_of(small.begin(), small.end(),
                       [&](const ReplyKey& k) { return std::binary_search(large.begin(), large.end(), k); });
  };
  std::vector<std::string> order;  // ascending text order (map keys), duplicates gone
  for (const auto& [id, _] : keys) order.push_back(id);
  std::vector<std::string> mapped;
  for (const auto& id : order) {
    const auto& mine = keys[id];
    std::string group = id;
    if (!mine.empty()) {
      for (const auto& earlier : mapped) {
        const auto& theirs = keys[earlier];
        if (!theirs.empty() && share(mine, theirs)) {
          // Takes the group of the earlier id, not the id itself, so links carry on. If a and b
          // share a reply, and b and c share another, b gets group a; c finds nothing in a,
          // matches b and gets a as well.
          group = groups[earlier];
          break;
        }
      }
    }
    groups[id] = group;
    mapped.push_back(id);
  }
  return groups;
}

}  // namespace tavrolin::logs
