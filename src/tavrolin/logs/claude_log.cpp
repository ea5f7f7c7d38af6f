// Claude Code project logs: <root>/<project>/<id>.jsonl and
// <root>/<project>/<id>/subagents/*.jsonl, one JSON object per line.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

#include "tavrolin/logs/log_cache_impl.h"
#include "tavrolin/logs/log_readers.h"
#include "tavrolin/util/fs.h"

namespace tavrolin::usage {
namespace {

// One line with a non-empty usage object.
struct ClaudeLine {
  std::optional<std::string> message_id;
  std::optional<std::string> request_id;
  std::string date;  // empty: no usable timestamp
  std::string model;
  TokenCounts tokens;
  std::uint64_t key_hash = 0;
  bool billed = false;  // dated, and not a "<synthetic>" reply
  bool repeat = false;  // billed, with the same ids as the billed line just before it in the file
  // A subagent's reply echoed into the parent log inside a "progress" line
  // (data.message.message.usage): the only record of it when the subagent
  // has no log file of its own.
  bool nested = false;
};

bool same_ids(const ClaudeLine& a, const ClaudeLine& b) {
  return a.message_id == b.message_id && a.request_id == b.request_id;
}

std::uint64_t fnv(std::uint64_t h, const std::optional<std::string>& s) {
  h = (h ^ (s ? 1u : 0u)) * 1099511628211ull;
  if (s)
    for (unsigned char c : *s) h = (h ^ c) * 1099511628211ull;
  return (h ^ 0x1f) * 1099511628211ull;
}

std::optional<ClaudeLine> parse_claude_line(std::string_view line) {
  // Most bytes are message bodies: a line without a usage key holds nothing we read.
  if (line.find("\"usage\"") == std::string_view::npos) return std::nullopt;
  std::optional<std::string> timestamp;
  std::optional<std::string> request_id;
  std::optional<std::string> message_id;
  std::string model;
  bool usage_nonempty = false;
  TokenCounts t;
  std::int64_t flat_creation = 0;
  std::int64_t eph_1h = 0, eph_5m = 0;
  bool creation_nonempty = false;

  auto read_opt_string = [](scan::Cursor& c, std::optional<std::string>& out) {
    std::string s;
    if (c.read_string(s)) out = std::move(s);
    else out.reset();
  };
  auto on_usage = [&](std::string_view k, scan::Cursor& c) {
    if (k == "input_tokens") t.input = scan::read_count(c);
    else if (k == "output_tokens") t.output = scan::read_count(c);
    else if (k == "cache_read_input_tokens") t.cache_read = scan::read_count(c);
    else if (k == "cache_creation_input_tokens") flat_creation = scan::read_count(c);
    else if (k == "cache_creation") {
      eph_1h = eph_5m = 0;
      int members = 0;
      bool obj = c.for_each_member(3, [&](std::string_view k2, scan::Cursor& c2) {
        if (k2 == "ephemeral_1h_input_tokens") eph_1h = scan::read_count(c2);
        else if (k2 == "ephemeral_5m_input_tokens") eph_5m = scan::read_count(c2);
        else c2.skip_value(4);
      }, &members);
      creation_nonempty = obj && members > 0;
    } else {
      c.skip_value(3);
    }
  };
  auto on_message = [&](std::string_view k, scan::Cursor& c) {
    if (k == "id") read_opt_string(c, message_id);
    else if (k == "model") {
      if (!c.read_string(model)) model.clear();
    } else if (k == "usage") {
      t = {};
      flat_creation = eph_1h = eph_5m = 0;
      creation_nonempty = false;
      int members = 0;
      bool obj = c.for_each_member(2, on_usage, &members);
      usage_nonempty = obj && members > 0;
    } else {
      c.skip_value(2);
    }
  };
  bool nested = false;
  // data.message: {"requestId", "message": {"id", "model", "usage"}} of a subagent's reply.
  auto on_data_message = [&](std::string_view k, scan::Cursor& c) {
    if (k == "requestId") read_opt_string(c, request_id);
    else if (k == "message") {
      message_id.reset();
      model.clear();
      usage_nonempty = false;
      if (!c.for_each_member(3, on_message)) usage_nonempty = false;
    } else {
      c.skip_value(3);
    }
  };
  auto on_data = [&](std::string_view k, scan::Cursor& c) {
    if (k == "message") {
      request_id.reset();
      nested = true;
      if (!c.for_each_member(2, on_data_message)) usage_nonempty = false;
    } else {
      c.skip_value(2);
    }
  };
  bool ok = scan::parse_object_line(line, [&](std::string_view k, scan::Cursor& c) {
    if (k == "timestamp") read_opt_string(c, timestamp);
    else if (k == "requestId" && !nested) read_opt_string(c, request_id);
    else if (k == "message" && !nested) {
      // A repeated key replaces the earlier value, as JSON parsers do.
      message_id.reset();
      model.clear();
      usage_nonempty = false;
      if (!c.for_each_member(1, on_message)) usage_nonempty = false;
    } else if (k == "data" && !usage_nonempty) {
      if (!c.for_each_member(1, on_data)) nested = false;
    } else {
      c.skip_value(1);
    }
  });
  if (!ok || !usage_nonempty) return std::nullopt;
  ClaudeLine out;
  out.nested = nested;
  out.message_id = std::move(message_id);
  out.request_id = std::move(request_id);
  if (timestamp) {
    if (auto d = timestamp_local_date(*timestamp)) out.date = std::move(*d);
  }
  out.model = std::move(model);
  if (creation_nonempty) {
    t.cache_write_1h = eph_1h;
    t.cache_write_5m = eph_5m;
  } else {
    t.cache_write_1h = 0;
    t.cache_write_5m = flat_creation;
  }
  out.tokens = t;
  out.billed = !out.date.empty() && !(!out.model.empty() && out.model[0] == '<');
  out.key_hash = fnv(fnv(14695981039346656037ull, out.message_id), out.request_id);
  return out;
}

std::size_t string_memory(const std::string& s) { return s.capacity() > 15 ? s.capacity() : 0; }
std::size_t line_memory(const ClaudeLine& l) {
  std::size_t m = sizeof(ClaudeLine) + string_memory(l.date) + string_memory(l.model);
  if (l.message_id) m += string_memory(*l.message_id);
  if (l.request_id) m += string_memory(*l.request_id);
  return m;
}

class ClaudeExtract final : public detail::Extract {
 public:
  std::vector<ClaudeLine> lines;
  std::vector<ClaudeLine> tail;

  std::size_t memory() const override { return memory_ + tail.size() * sizeof(ClaudeLine); }
  template <class F>
  void each(F&& f) const {
    for (const auto& l : lines) f(l);
    for (const auto& l : tail) f(l);
  }

 protected:
  void commit_line(std::string_view line) override {
    if (auto l = parse_claude_line(line)) {
      mark_repeat(*l);
      if (l->billed && !l->nested) last_billed_ = lines.size();
      memory_ += line_memory(*l);
      lines.push_back(std::move(*l));
    }
  }
  void tail_line(std::string_view line) override {
    if (auto l = parse_claude_line(line)) {
      mark_repeat(*l);
      tail.push_back(std::move(*l));
    }
  }
  void clear_tail() override { tail.clear(); }

 private:
  // A reply's lines follow each other: a repeat needs no lookup when counting.
  void mark_repeat(ClaudeLine& l) const {
    l.repeat = l.billed && !l.nested && (l.message_id || l.request_id) && last_billed_ != SIZE_MAX &&
               same_ids(lines[last_billed_], l);
  }

  std::size_t memory_ = 0;
  std::size_t last_billed_ = SIZE_MAX;
};

struct KeyHash {
  std::size_t operator()(const ClaudeLine* l) const { return static_cast<std::size_t>(l->key_hash); }
};
struct KeyEq {
  bool operator()(const ClaudeLine* a, const ClaudeLine* b) const { return same_ids(*a, *b); }
};

// The lines of every log file of a conversation, held for one call.
std::vector<detail::Held<ClaudeExtract>> hold_claude_logs(const Settings& settings, std::string_view id,
                                                          LogCache* cache) {
  std::vector<detail::Held<ClaudeExtract>> held;
  for (const auto& file : claude_log_files(settings, id, cache)) {
    auto h = detail::hold_extract<ClaudeExtract>(cache, detail::FileKind::Claude, file);
    if (h) held.push_back(std::move(*h));
    else detail::forget(cache, detail::FileKind::Claude, file);
  }
  return held;
}

}  // namespace

std::vector<std::filesystem::path> claude_log_files(const Settings& settings, std::string_view id,
                                                    LogCache* cache) {
  std::vector<std::filesystem::path> out;
  if (settings.claude_projects_dir.empty() || !is_safe_path_id(id, false)) return out;
  const auto root = util::path_from_utf8(settings.claude_projects_dir);
  const std::string file_name = std::string(id) + ".jsonl";
  const std::string folder_name(id);
  // Through the cache, each project folder's listing (kept while the folder's
  // time does not move) says whether it holds the main log or a folder of the
  // conversation; only such a folder is looked into further.
  const auto projects = detail::list_dir(cache, root, nullptr, true);
  const auto file_path = util::path_from_utf8(file_name);
  std::vector<std::filesystem::path> with_folder;
  for (std::size_t i = 0; i < projects->names.size(); ++i) {
    const auto& dir = projects->paths[i];
    if (!cache) {
      // A fresh search: two look-ups per project beat listing each project.
      if (util::is_file(dir / file_path)) out.push_back(dir / file_path);
      with_folder.push_back(dir);
      continue;
    }
    const auto names = detail::list_dir(cache, dir, &projects->keys[i]);
    if (std::binary_search(names->names.begin(), names->names.end(), file_name)) out.push_back(dir / file_path);
    if (std::binary_search(names->names.begin(), names->names.end(), folder_name)) with_folder.push_back(dir);
  }
  for (const auto& dir : with_folder) {
    const auto sub = dir / util::path_from_utf8(folder_name) / "subagents";
    const auto names = detail::list_dir(cache, sub);  // kept alive for the loop
    for (const auto& n : names->names) {
      if (n.size() <= 6 || n.compare(n.size() - 6, 6, ".jsonl") != 0) continue;
      out.push_back(sub / util::path_from_utf8(n));
    }
  }
  return out;
}

std::vector<Record> claude_records(const Settings& settings, std::string_view id, LogCache* cache) {
  const auto held = hold_claude_logs(settings, id, cache);
  // The line that stands for each reply, in order of first sighting. A reply
  // is written once per content block, subagent logs repeat the parent's
  // replies, and a streamed reply's copies grow: the last copy holds its
  // figures. Replies are keyed by (message id, request id); lines without
  // either id are each a reply of their own.
  std::vector<const ClaudeLine*> chosen;
  std::unordered_map<const ClaudeLine*, std::size_t, KeyHash, KeyEq> slot;
  for (const auto& h : held) {
    std::size_t previous = SIZE_MAX;  // slot of the billed line just before, in this file
    h.ex->each([&](const ClaudeLine& l) {
      if (!l.billed || l.nested) return;
      if (l.repeat && previous != SIZE_MAX) {
        chosen[previous] = &l;  // the next copy of the reply just seen: no lookup
        return;
      }
      if (l.message_id || l.request_id) {
        auto [it, fresh] = slot.emplace(&l, chosen.size());
        if (!fresh) {
          chosen[it->second] = &l;
          previous = it->second;
          return;
        }
      }
      previous = chosen.size();
      chosen.push_back(&l);
    });
  }
  std::vector<Record> out;
  out.reserve(chosen.size());
  for (const ClaudeLine* l : chosen) out.push_back(Record{l->date, l->model, l->tokens});
  return out;
}

std::set<ReplyKey> reply_keys(const Settings& settings, std::string_view id, LogCache* cache) {
  std::set<ReplyKey> keys;
  for (const auto& h : hold_claude_logs(settings, id, cache))
    h.ex->each([&](const ClaudeLine& l) {
      if (!l.nested) keys.emplace(l.message_id, l.request_id);
    });
  return keys;
}

std::vector<Record> claude_nested_records(const Settings& settings, std::string_view id, LogCache* cache) {
  const auto held = hold_claude_logs(settings, id, cache);
  // A reply any log holds as a line of its own is counted there, not here.
  std::set<ReplyKey> own;
  for (const auto& h : held)
    h.ex->each([&](const ClaudeLine& l) {
      if (l.billed && !l.nested) own.emplace(l.message_id, l.request_id);
    });
  // One record per echoed reply: its last copy holds its figures, as for own lines.
  std::vector<const ClaudeLine*> chosen;
  std::map<ReplyKey, std::size_t> slot;
  for (const auto& h : held)
    h.ex->each([&](const ClaudeLine& l) {
      if (!l.billed || !l.nested) return;
      const ReplyKey key{l.message_id, l.request_id};
      if (own.count(key)) return;
      if (l.message_id || l.request_id) {
        auto [it, fresh] = slot.emplace(key, chosen.size());
        if (!fresh) {
          chosen[it->second] = &l;
          return;
        }
      }
      chosen.push_back(&l);
    });
  std::vector<Record> out;
  out.reserve(chosen.size());
  for (const ClaudeLine* l : chosen) out.push_back(Record{l->date, l->model, l->tokens});
  return out;
}

}  // namespace tavrolin::usage
