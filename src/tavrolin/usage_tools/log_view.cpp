// Hard-link views of a log tree for one usage-tool run.
#include "tavrolin/usage_tools/log_view.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "platform/file_permissions.h"
#include "platform/hard_link.h"
#include "platform/local_time.h"
#include "tavrolin/logs/log_readers.h"
#include "tavrolin/records/folder_list.h"
#include "tavrolin/usage_tools/content_stamp.h"
#include "tavrolin/util/fs.h"

namespace tavrolin::usage_tools {

using records::EnvLookup;
using records::Settings;

namespace fs = std::filesystem;

namespace {

constexpr const char* kViewPrefix = "view-";
// Longer lines than this are not scanned for replies: the sharing cannot be
// told. The log readers' own bound: no more of a line is ever held.
constexpr std::size_t kMaxLineBytes = logs::MAX_LOG_LINE_BYTES;

std::uint32_t hash_of(std::string_view text) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return h;
}

// Calls at(i) with the index of the value of every `key` member in `line`
// ("\"id\""), as written (compact or with spaces around the colon); `i` may
// be the line's end.
template <class F>
void for_each_value(std::string_view line, std::string_view key, F&& at) {
  for (std::size_t k = line.find(key); k != std::string_view::npos; k = line.find(key, k + 1)) {
    std::size_t i = k + key.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] != ':') continue;
    ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    at(i);
  }
}

// Adds the hash of every string value of `key` ("\"id\"", "\"requestId\"") in `line`.
void add_values(std::string_view line, std::string_view key, std::vector<std::uint32_t>& out) {
  for_each_value(line, key, [&](std::size_t i) {
    if (i >= line.size() || line[i] != '"') return;
    const std::size_t from = ++i;
    while (i < line.size() && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
    if (i >= line.size()) return;
    out.push_back(hash_of(line.substr(from, i - from)));
  });
}

// The earliest and latest "timestamp" values of a line into `earliest` and
// `latest`; one that cannot be read counts as both the earliest and the
// latest of all (the line may be placed anywhere). Whether the line has one.
bool add_bounds(std::string_view line, util::Micros& earliest, util::Micros& latest) {
  bool found = false;
  for_each_value(line, "\"timestamp\"", [&](std::size_t i) {
    const std::size_t from = i + 1;
    const std::size_t to = i < line.size() && line[i] == '"' ? line.find('"', from) : std::string_view::npos;
    const auto instant = to == std::string_view::npos ? std::nullopt : util::parse_iso(line.substr(from, to - from));
    earliest = std::min(earliest, instant.value_or(std::numeric_limits<util::Micros>::min()));
    latest = std::max(latest, instant.value_or(std::numeric_limits<util::Micros>::max()));
    found = true;
  });
  return found;
}

// Calls on_line(line) for each line of `file` (the last one may lack its
// newline) until it returns false. False when the file cannot be opened or
// read, or holds a line longer than kMaxLineBytes: reading stops at the
// bound, so such a line is never held.
template <class F>
bool for_each_line(const fs::path& file, F&& on_line) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string line;
  std::vector<char> buf(std::size_t{1} << 16);
  for (;;) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    std::string_view chunk(buf.data(), got);
    // Grown by doubling up to the bound and never past it.
    auto append = [&line](std::string_view piece) {
      if (line.size() + piece.size() > line.capacity())
        line.reserve(std::min(std::max(2 * line.capacity(), line.size() + piece.size()), kMaxLineBytes));
      line.append(piece);
    };
    for (std::size_t nl; (nl = chunk.find('\n')) != std::string_view::npos; chunk.remove_prefix(nl + 1)) {
      if (line.size() + nl > kMaxLineBytes) return false;
      append(chunk.substr(0, nl));
      if (!on_line(std::string_view(line))) return true;
      line.clear();
    }
    if (line.size() + chunk.size() > kMaxLineBytes) return false;
    append(chunk);
  }
  if (in.bad()) return false;
  if (!line.empty()) on_line(std::string_view(line));
  return true;
}

// What a log's records say of it: which replies it holds, and the span of
// its timestamps (none: earliest is max, latest min).
struct LogScan {
  std::vector<std::uint32_t> hashes;  // sorted, unique
  util::Micros earliest = std::numeric_limits<util::Micros>::max();
  util::Micros latest = std::numeric_limits<util::Micros>::min();
  bool names_another = false;  // a Codex rollout naming another conversation
};

// The reply keys of one log as hashes and its earliest timestamp; nothing when it cannot be read.
std::optional<LogScan> reply_hashes(const fs::path& file) {
  LogScan out;
  const bool read = for_each_line(file, [&out](std::string_view line) {
    const bool dated = add_bounds(line, out.earliest, out.latest);
    if (line.find("usage") == std::string_view::npos) return true;  // only lines with usage are counted
    // A reply without a date may be placed on any day.
    if (!dated) out.latest = std::numeric_limits<util::Micros>::max();
    add_values(line, "\"id\"", out.hashes);
    add_values(line, "\"requestId\"", out.hashes);
    return true;
  });
  if (!read) return std::nullopt;
  std::sort(out.hashes.begin(), out.hashes.end());
  out.hashes.erase(std::unique(out.hashes.begin(), out.hashes.end()), out.hashes.end());
  return out;
}

// Whether a Codex rollout names another conversation (a fork names the one
// it was forked from, a subagent thread its parent; reading stops there),
// and its timestamps' span. Nothing when it cannot be read.
std::optional<LogScan> rollout_scan(const fs::path& file) {
  LogScan out;
  const bool read = for_each_line(file, [&out](std::string_view line) {
    add_bounds(line, out.earliest, out.latest);
    out.names_another = line.find("\"forked_from_id\"") != std::string_view::npos ||
                        line.find("\"parent_thread_id\"") != std::string_view::npos;
    return !out.names_another;
  });
  if (!read) return std::nullopt;
  return out;
}

// Reply hashes and timestamp spans of the logs of each tree, kept while a
// log's size and what it holds stay the same (its modification time, or else
// its edge digest: a log touched without a new byte is not read again), so
// old logs are read once per process. Each walk of a tree replaces what is
// kept for it, so logs that went are dropped. No walk waits for another: a
// walk takes a copy of what is kept (the hashes are shared, not copied) and
// reads what it lacks itself, so that the page's questions never wait for
// the history's first read, which runs at the lowest priority.
class ReplyIndex {
 public:
  using Hashes = std::vector<std::uint32_t>;
  struct Entry {
    std::uintmax_t size = 0;
    fs::file_time_type modified;
    std::shared_ptr<const Hashes> hashes;  // sorted, unique; none for a Codex rollout
    bool names_another = false;  // a Codex rollout naming another conversation
    util::Micros earliest = std::numeric_limits<util::Micros>::max();
    util::Micros latest = std::numeric_limits<util::Micros>::min();
    std::optional<std::uint64_t> content;  // edge digest when it was read
  };
  using Tree = std::unordered_map<std::string, Entry>;

  Tree copy(const std::string& tree) {
    std::lock_guard lock(mutex_);
    auto it = trees_.find(tree);
    return it == trees_.end() ? Tree{} : it->second;
  }
  void put(const std::string& tree, Tree entries) {
    std::lock_guard lock(mutex_);
    // Two walks of one tree at once: either's entries are right for its walk.
    trees_[tree] = std::move(entries);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Tree> trees_;
};

ReplyIndex& reply_index() {
  static ReplyIndex index;
  return index;
}

std::atomic<std::uint64_t> logs_scanned{0};

std::optional<std::uint64_t> content_of(const fs::path& path, std::uintmax_t size, fs::file_time_type modified) {
  return content_stamps().digest(util::path_to_utf8(path), path, size, modified.time_since_epoch().count());
}

// Whether a kept entry still tells the file: the same size, and the same
// modification time or, that moved, the same edge digest (touched, not written).
bool still_tells(ReplyIndex::Entry& kept, const fs::path& path, std::uintmax_t size, fs::file_time_type modified) {
  if (kept.size != size) return false;
  if (kept.modified == modified) return true;
  if (!kept.content || content_of(path, size, modified) != kept.content) return false;
  kept.modified = modified;
  return true;
}

// The timestamps' bound, with a few seconds' margin for coarse ones, that
// puts a log's records on or after `since`.
bool dated_since(const ReplyIndex::Entry& e, util::Micros since) {
  return e.latest >= since - util::Micros{5'000'000};
}

struct TreeFile {
  std::string relative;  // '/'-separated
  fs::file_time_type modified;
  std::uintmax_t size = 0;
};

// The index entry of the log `f` at `path`: the kept one while the file still
// tells the same, else what `scan` reads of it now; nothing when it cannot
// be read.
std::optional<ReplyIndex::Entry> log_entry(ReplyIndex::Tree& kept, const std::string& relative, const fs::path& path,
                                           const TreeFile& f, std::optional<LogScan> (*scan)(const fs::path&)) {
  if (auto old = kept.find(relative); old != kept.end() && still_tells(old->second, path, f.size, f.modified))
    return std::move(old->second);
  auto read = scan(path);
  if (!read) return std::nullopt;
  logs_scanned.fetch_add(1, std::memory_order_relaxed);
  ReplyIndex::Entry entry;
  entry.size = f.size;
  entry.modified = f.modified;
  if (!read->hashes.empty()) entry.hashes = std::make_shared<const ReplyIndex::Hashes>(std::move(read->hashes));
  entry.names_another = read->names_another;
  entry.earliest = read->earliest;
  entry.latest = read->latest;
  entry.content = content_of(path, f.size, f.modified);
  return entry;
}

// The conversation a file below a Claude projects folder belongs to:
// "<project>/<id>" for <project>/<id>.jsonl and everything below
// <project>/<id>/ (subagents, tool results); a file elsewhere is its own.
std::string conversation_of(const std::string& relative) {
  const std::size_t first = relative.find('/');
  if (first == std::string::npos) return relative;
  const std::size_t second = relative.find('/', first + 1);
  if (second != std::string::npos) return relative.substr(0, second);
  std::string key = relative;
  constexpr std::string_view ext = ".jsonl";
  if (key.size() > ext.size() && key.compare(key.size() - ext.size(), ext.size(), ext) == 0)
    key.resize(key.size() - ext.size());
  return key;
}

bool is_jsonl(const std::string& relative) {
  return relative.size() > 6 && relative.compare(relative.size() - 6, 6, ".jsonl") == 0;
}

// Every regular file below `root` (symbolic links are not followed, as the
// tool follows none); nothing when the walk fails.
std::optional<std::vector<TreeFile>> walk(const fs::path& root) {
  std::vector<TreeFile> files;
  try {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec) return std::nullopt;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return std::nullopt;
      const fs::file_status status = it->symlink_status(ec);
      if (ec) return std::nullopt;
      if (!fs::is_regular_file(status)) continue;
      TreeFile f;
      for (const auto& part : it->path().lexically_relative(root)) {
        if (!f.relative.empty()) f.relative += '/';
        f.relative += util::path_to_utf8(part);
      }
      f.modified = it->last_write_time(ec);
      if (ec) return std::nullopt;
      f.size = it->file_size(ec);
      if (ec) return std::nullopt;
      files.push_back(std::move(f));
    }
    if (ec) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;  // the folder changed or vanished while it was listed
  }
  return files;
}

std::string random_suffix() {
  static std::atomic<unsigned> counter{0};
  std::random_device device;
  const unsigned long long value =
      (static_cast<unsigned long long>(device()) << 20) ^ counter.fetch_add(1, std::memory_order_relaxed);
  return std::to_string(value);
}

// The views of this process that are still in use. Making a view removes
// every other view in the folder: those an earlier process left, and any of
// ours whose removal failed (a file held open elsewhere), so none outlives
// the next run.
struct LiveViews {
  std::mutex mutex;
  std::set<std::string> roots;
};

LiveViews& live_views() {
  static LiveViews live;
  return live;
}

}  // namespace

std::optional<LogView> LogView::make(const std::string& views_dir, const std::string& tree,
                                     const std::string& subdir, const std::vector<std::string>& files) {
  if (views_dir.empty()) return std::nullopt;
  const fs::path base = util::path_from_utf8(views_dir);
  std::error_code ec;
  fs::path root;
  {
    LiveViews& live = live_views();
    std::lock_guard lock(live.mutex);
    for (const auto& name : util::list_dir(base)) {
      const fs::path left = base / util::path_from_utf8(name);
      if (name.rfind(kViewPrefix, 0) == 0 && !live.roots.count(util::path_to_utf8(left))) util::remove_tree(left);
    }
    if (!platform::create_private_dirs(views_dir)) return std::nullopt;
    for (int attempt = 0; attempt < 8 && root.empty(); ++attempt) {
      fs::path candidate = base / (kViewPrefix + random_suffix());
      if (fs::create_directory(candidate, ec) && !ec) root = candidate;
    }
    if (root.empty()) return std::nullopt;
    live.roots.insert(util::path_to_utf8(root));
  }
  LogView view(util::path_to_utf8(root));
  const fs::path from_root = util::path_from_utf8(tree);
  const fs::path to_root = root / util::path_from_utf8(subdir);
  fs::create_directories(to_root, ec);
  if (ec) return std::nullopt;  // the view removes itself
  for (const auto& file : files) {
    const fs::path relative = util::path_from_utf8(file);
    const fs::path target = to_root / relative;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::nullopt;
    if (!platform::create_hard_link(util::path_to_utf8(from_root / relative), util::path_to_utf8(target)))
      return std::nullopt;
  }
  return view;
}

LogView::LogView(LogView&& other) noexcept : root_(std::move(other.root_)) { other.root_.clear(); }

LogView& LogView::operator=(LogView&& other) noexcept {
  if (this != &other) {
    remove();
    root_ = std::move(other.root_);
    other.root_.clear();
  }
  return *this;
}

LogView::~LogView() { remove(); }

void LogView::remove() {
  if (root_.empty()) return;
  util::remove_tree(util::path_from_utf8(root_));
  LiveViews& live = live_views();
  std::lock_guard lock(live.mutex);
  live.roots.erase(root_);
  root_.clear();
}

void sweep_log_views(const std::string& views_dir) {
  if (views_dir.empty()) return;
  const fs::path base = util::path_from_utf8(views_dir);
  for (const auto& name : util::list_dir(base)) {
    if (name.rfind(kViewPrefix, 0) != 0) continue;
    util::remove_tree(base / util::path_from_utf8(name));
  }
}

std::string log_views_dir(const Settings& settings) {
  // An unnamed or in-memory database has no data folder of its own.
  if (settings.db_path.empty() || settings.db_path == ":memory:") return {};
  const std::string data = records::data_dir(settings);
  return util::path_to_utf8(util::path_from_utf8(data) / "log-views");
}

std::optional<std::vector<std::string>> claude_view_files(const std::string& projects_dir, util::Micros since) {
  auto files = claude_window_files(projects_dir, since);
  if (!files) return std::nullopt;
  std::vector<std::string> out;
  for (auto& f : *files)
    if (f.in_view) out.push_back(std::move(f.relative));
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::vector<WindowFile>> claude_window_files(const std::string& projects_dir, util::Micros since,
                                                          std::optional<util::Micros> until) {
  const fs::path root = util::path_from_utf8(projects_dir);
  auto files = walk(root);
  if (!files) return std::nullopt;

  // A conversation's reply hashes stay in the index's entries (each sorted);
  // nothing is copied or sorted again on a run.
  using Hashes = std::vector<std::uint32_t>;
  struct Conversation {
    std::vector<std::size_t> files;
    std::vector<const Hashes*> hashes;
    util::Micros earliest = std::numeric_limits<util::Micros>::max();
    bool in_view = false;
  };
  std::unordered_map<std::string, Conversation> conversations;
  ReplyIndex::Tree kept = reply_index().copy(projects_dir), seen;
  bool told = true;
  for (std::size_t i = 0; i < files->size(); ++i) {
    const TreeFile& f = (*files)[i];
    Conversation& c = conversations[conversation_of(f.relative)];
    c.files.push_back(i);
    // Only the tool's logs hold records; the other files of a conversation
    // (tool results and the like) go with it whatever their dates.
    if (!is_jsonl(f.relative)) continue;
    const fs::path path = root / util::path_from_utf8(f.relative);
    auto entry = log_entry(kept, f.relative, path, f, reply_hashes);
    if (!entry) {
      told = false;
      continue;
    }
    if (!entry->hashes) entry->hashes = std::make_shared<const ReplyIndex::Hashes>();
    // A conversation is in the view by its records' dates, not by when its
    // files were last written.
    if (dated_since(*entry, since)) c.in_view = true;
    c.earliest = std::min(c.earliest, entry->earliest);
    c.hashes.push_back(entry->hashes.get());  // held by `seen` until the end
    seen.emplace(f.relative, std::move(*entry));
  }

  // Conversations sharing a reply with one in the view join it, until none does.
  Hashes in_view;
  auto add = [&](const Conversation& c) {
    for (const Hashes* h : c.hashes) in_view.insert(in_view.end(), h->begin(), h->end());
  };
  for (const auto& [key, c] : conversations)
    if (c.in_view) add(c);
  // Most hashes match nothing: a bit table rules them out before the search.
  std::vector<bool> maybe(std::size_t{1} << 20);
  const std::uint32_t mask = (1u << 20) - 1;
  auto mark = [&] {
    std::sort(in_view.begin(), in_view.end());
    for (std::uint32_t h : in_view) maybe[h & mask] = true;
  };
  mark();
  for (bool grew = told; grew;) {
    grew = false;
    std::vector<Conversation*> joining;
    for (auto& [key, c] : conversations) {
      if (c.in_view) continue;
      const bool shares = std::any_of(c.hashes.begin(), c.hashes.end(), [&](const Hashes* h) {
        return std::any_of(h->begin(), h->end(), [&](std::uint32_t x) {
          return maybe[x & mask] && std::binary_search(in_view.begin(), in_view.end(), x);
        });
      });
      if (shares) joining.push_back(&c);
    }
    for (Conversation* c : joining) {
      c->in_view = grew = true;
      add(*c);
    }
    if (grew) mark();
  }
  if (!told) {
    reply_index().put(projects_dir, std::move(seen));
    return std::nullopt;
  }

  // A conversation of the view that begins after the window and shares no
  // reply with another of the view is in no answer of the window: the tool's
  // first activity is the earliest of its timestamps.
  std::unordered_map<const Conversation*, bool> after;
  if (until) {
    std::vector<std::uint32_t> all;
    std::vector<std::pair<const Conversation*, Hashes>> candidates;
    for (const auto& [key, c] : conversations) {
      if (!c.in_view) continue;
      Hashes own;
      for (const Hashes* h : c.hashes) own.insert(own.end(), h->begin(), h->end());
      std::sort(own.begin(), own.end());
      own.erase(std::unique(own.begin(), own.end()), own.end());
      all.insert(all.end(), own.begin(), own.end());
      const bool dated = c.earliest != std::numeric_limits<util::Micros>::max();
      if (dated && c.earliest >= *until) candidates.emplace_back(&c, std::move(own));
    }
    std::sort(all.begin(), all.end());
    for (const auto& [c, own] : candidates)
      after[c] = std::none_of(own.begin(), own.end(), [&](std::uint32_t x) {
        const auto [lo, hi] = std::equal_range(all.begin(), all.end(), x);
        return hi - lo > 1;
      });
  }
  reply_index().put(projects_dir, std::move(seen));

  std::vector<WindowFile> out;
  out.reserve(files->size());
  for (const auto& [key, c] : conversations) {
    const auto a = after.find(&c);
    const bool answers = c.in_view && !(a != after.end() && a->second);
    for (std::size_t i : c.files) {
      TreeFile& f = (*files)[i];
      out.push_back({std::move(f.relative), f.size, f.modified, c.in_view, answers});
    }
  }
  return out;
}

std::optional<std::vector<std::vector<std::string>>> claude_view_batches(const std::string& projects_dir,
                                                                       util::Micros since, std::uint64_t max_bytes) {
  auto files = claude_window_files(projects_dir, since);
  if (!files) return std::nullopt;
  // The view's conversations, and which of them share a reply (their logs'
  // hashes, as the walk above left them in the index).
  std::unordered_map<std::string, std::size_t> index_of;
  struct Group {
    std::vector<std::string> files;
    std::uint64_t bytes = 0;
  };
  std::vector<Group> conversations;
  std::vector<std::pair<std::uint32_t, std::size_t>> holders;  // (reply hash, conversation)
  {
    const ReplyIndex::Tree kept = reply_index().copy(projects_dir);
    bool told = true;
    for (auto& f : *files) {
      if (!f.in_view) continue;
      const auto [it, added] = index_of.emplace(conversation_of(f.relative), conversations.size());
      if (added) conversations.emplace_back();
      Group& c = conversations[it->second];
      c.bytes += f.size;
      if (is_jsonl(f.relative)) {
        const auto entry = kept.find(f.relative);
        if (entry == kept.end() || !entry->second.hashes) told = false;  // another walk replaced it meanwhile
        else
          for (std::uint32_t h : *entry->second.hashes) holders.emplace_back(h, it->second);
      }
      c.files.push_back(std::move(f.relative));
    }
    if (!told) return std::nullopt;
  }
  // Conversations that share a reply go in one group (union-find over the holders of each hash).
  std::vector<std::size_t> parent(conversations.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  auto find = [&](std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  std::sort(holders.begin(), holders.end());
  for (std::size_t i = 1; i < holders.size(); ++i)
    if (holders[i].first == holders[i - 1].first) parent[find(holders[i].second)] = find(holders[i - 1].second);
  std::vector<Group> groups;
  std::unordered_map<std::size_t, std::size_t> group_of;
  for (std::size_t i = 0; i < conversations.size(); ++i) {
    const auto [it, added] = group_of.emplace(find(i), groups.size());
    if (added) groups.emplace_back();
    Group& g = groups[it->second];
    g.bytes += conversations[i].bytes;
    for (auto& f : conversations[i].files) g.files.push_back(std::move(f));
  }
  // Whole groups into batches of at most max_bytes (a larger group alone).
  std::vector<std::vector<std::string>> out;
  std::uint64_t bytes = 0;
  for (auto& g : groups) {
    if (out.empty() || (bytes > 0 && bytes + g.bytes > max_bytes)) {
      out.emplace_back();
      bytes = 0;
    }
    bytes += g.bytes;
    for (auto& f : g.files) out.back().push_back(std::move(f));
  }
  for (auto& batch : out) std::sort(batch.begin(), batch.end());
  return out;
}

std::optional<std::vector<std::string>> codex_view_files(const std::string& codex_home, util::Micros since) {
  const fs::path home = util::path_from_utf8(codex_home);
  const auto ago = std::chrono::microseconds(util::now_micros() - since) + std::chrono::seconds(5);
  const fs::file_time_type threshold =
      fs::file_time_type::clock::now() - std::chrono::duration_cast<fs::file_time_type::duration>(ago);
  ReplyIndex::Tree kept = reply_index().copy(codex_home), seen;
  std::vector<std::string> out;
  bool told = true;
  for (const char* folder : {"sessions", "archived_sessions"}) {
    if (!told) break;
    if (!util::is_directory(home / folder)) continue;
    auto files = walk(home / folder);
    if (!files) {
      told = false;
      break;
    }
    for (const TreeFile& f : *files) {
      const std::string relative = std::string(folder) + "/" + f.relative;
      if (!is_jsonl(relative)) {
        if (f.modified >= threshold) out.push_back(relative);
        continue;
      }
      const fs::path path = home / util::path_from_utf8(relative);
      auto entry = log_entry(kept, relative, path, f, rollout_scan);
      if (!entry) {
        told = false;
        break;
      }
      // A fork or a thread counts against another conversation's copy of
      // the same turns: which of them the tool credits cannot be told here.
      if (entry->names_another) told = false;
      // A rollout is in the view by its events' dates.
      if (dated_since(*entry, since)) out.push_back(relative);
      seen.emplace(relative, std::move(*entry));
    }
  }
  reply_index().put(codex_home, std::move(seen));
  if (!told) return std::nullopt;
  std::sort(out.begin(), out.end());
  return out;
}

std::uint64_t log_view_scans() { return logs_scanned.load(std::memory_order_relaxed); }

namespace {

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const fs::path x = fs::weakly_canonical(a, ec);
  if (ec) return false;
  const fs::path y = fs::weakly_canonical(b, ec);
  if (ec) return false;
  return x == y;
}

}  // namespace

bool claude_view_allowed(const Settings& settings, const EnvLookup& env) {
  // The tool reads what its own setting names, whatever our folder is.
  if (!env || env("CLAUDE_CONFIG_DIR")) return false;
  if (log_views_dir(settings).empty() || settings.home.empty() || settings.claude_projects_dir.empty()) return false;
  // Several folders are handed to the tool whole (tool_folders.h).
  if (records::folder_list(settings.claude_projects_dir).size() > 1) return false;
  // Without its setting the tool reads both of its default folders; a view
  // stands in for the whole only where ours is one of them and the other
  // holds no projects, and no settings file of the tool's sits beside them.
  const fs::path home = util::path_from_utf8(settings.home);
  const auto xdg = env("XDG_CONFIG_HOME");
  const fs::path config_home = xdg && !xdg->empty() ? util::path_from_utf8(*xdg) : home / ".config";
  const fs::path ours = util::path_from_utf8(settings.claude_projects_dir);
  const std::vector<fs::path> defaults = {config_home / "claude", home / ".claude"};
  bool found = false;
  for (const auto& config : defaults) {
    if (util::is_file(config / "ccusage.json")) return false;
    if (same_folder(config / "projects", ours)) {
      found = true;
    } else if (util::is_directory(config / "projects")) {
      return false;
    }
  }
  return found && util::is_directory(ours);
}

std::optional<ToolView> claude_files_view(const Settings& settings, const std::vector<std::string>& files) {
  auto view = LogView::make(log_views_dir(settings), settings.claude_projects_dir, "projects", files);
  if (!view) return std::nullopt;
  std::string root = view->root();
  return ToolView{std::move(*view), "CLAUDE_CONFIG_DIR", std::move(root)};
}

std::optional<ToolView> claude_tool_view(const Settings& settings, const std::string& since,
                                         const EnvLookup& env) {
  if (!claude_view_allowed(settings, env)) return std::nullopt;
  const auto start = platform::local_day_start(since);
  if (!start) return std::nullopt;
  auto files = claude_view_files(settings.claude_projects_dir, *start);
  if (!files) return std::nullopt;
  return claude_files_view(settings, *files);
}

std::optional<ToolView> codex_tool_view(const Settings& settings, const std::string& since,
                                        const EnvLookup& env) {
  if (!env || env("CODEX_HOME")) return std::nullopt;
  const std::string views_dir = log_views_dir(settings);
  if (views_dir.empty() || settings.home.empty() || settings.codex_sessions_dir.empty()) return std::nullopt;
  if (records::folder_list(settings.codex_sessions_dir).size() > 1) return std::nullopt;
  const auto start = platform::local_day_start(since);
  if (!start) return std::nullopt;
  // Without its setting the tool reads .codex under home: ours must be that.
  const fs::path codex_home = util::path_from_utf8(settings.home) / ".codex";
  if (!same_folder(codex_home / "sessions", util::path_from_utf8(settings.codex_sessions_dir))) return std::nullopt;
  if (!util::is_directory(codex_home)) return std::nullopt;
  const std::string home_text = util::path_to_utf8(codex_home);
  auto files = codex_view_files(home_text, *start);
  if (!files) return std::nullopt;
  // The tool's settings file beside the logs goes in as it is.
  if (util::is_file(codex_home / "config.toml")) files->push_back("config.toml");
  auto view = LogView::make(views_dir, home_text, "", *files);
  if (!view) return std::nullopt;
  std::string root = view->root();
  return ToolView{std::move(*view), "CODEX_HOME", std::move(root)};
}

}  // namespace tavrolin::usage_tools
