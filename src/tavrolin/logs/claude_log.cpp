// Claude Code project logs: <root>/<project>/<id>.jsonl and
// <root>/<project>/<id>/subagents/*.jsonl, one JSON object per line.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "tavrolin/logs/log_cache_impl.h"
#include "tavrolin/logs/log_readers.h"
#include "tavrolin/records/folder_list.h"
#include "tavrolin/util/fs.h"

namespace tavrolin::logs {

using records::Settings;
using records::TokenCounts;

namespace {

// One line with a non-empty usage object.
struct ClaudeLine {
  std::optional<std::string> message_id;
  std::optional<std::string> request_id;
  std::string date;  // empty: no usable timestamp
  std::string model;
  TokenCounts tokens;
  bool billed = false;  // dated, and not a "<synthetic>" reply
  // A subagent's reply echoed into the parent log inside a "progress" line
  // (data.message.message.usage): the only record of it when the subagent
  // has no log file of its own.
  bool nested = false;
};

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
  return out;
}

// A reply as a file's extract keeps it: the figures of its last billed copy,
// at the place of its first. Texts that repeat from reply to reply (dates,
// models) are held once per file.
struct ClaudeReply {
  ReplyKey key;
  TokenCounts tokens;
  std::uint32_t date = 0;   // into the extract's texts
  std::uint32_t model = 0;  // into the extract's texts
  bool keyed = false;       // has an id: copies elsewhere are the same reply
  bool nested = false;      // echoed inside a "progress" line (see ClaudeLine)
};

struct KeyHash {
  std::size_t operator()(const ReplyKey& k) const { return static_cast<std::size_t>(k.low ^ (k.high >> 1)); }
};

// One file's replies, each once however many lines it was written on: a
// reply is written once per content block, and a streamed reply's copies
// grow. What a file costs is thus a figure per reply, never per line.
class ClaudeExtract final : public detail::Extract {
 public:
  std::size_t memory() const override {
    return sizeof(*this) + replies_.capacity() * sizeof(ClaudeReply) +
           (index_.size() + nested_index_.size()) * INDEX_NODE_BYTES +
           (index_.bucket_count() + nested_index_.bucket_count()) * sizeof(void*) + unbilled_.size() * INDEX_NODE_BYTES +
           unbilled_.bucket_count() * sizeof(void*) + text_bytes_;
  }

  const std::string& text(std::uint32_t i) const { return texts_[i]; }

  // f(const ClaudeReply&) for each reply in order, the unfinished last line's
  // figures (when billed) in place of its reply's or after the others.
  template <class F>
  void each(F&& f) const {
    if (!tail_ || tail_at_ == replies_.size()) {
      for (const auto& r : replies_) f(r);
      if (tail_) f(*tail_);
      return;
    }
    for (std::size_t i = 0; i < replies_.size(); ++i) f(i == tail_at_ ? *tail_ : replies_[i]);
  }

  // Every key of a line with usage of its own, billed or not (echoes inside
  // "progress" lines are not the log's own replies).
  template <class F>
  void each_key(F&& f) const {
    for (const auto& r : replies_)
      if (!r.nested) f(r.key);
    for (const auto& k : unbilled_) f(k);
    if (tail_ && !tail_->nested) f(tail_->key);
    if (tail_unbilled_) f(*tail_unbilled_);
  }

 protected:
  void commit_line(std::string_view line) override {
    auto l = parse_claude_line(line);
    if (!l) return;
    const ReplyKey key(l->message_id, l->request_id);
    if (!l->billed) {
      if (!l->nested) unbilled_.insert(key);
      return;
    }
    ClaudeReply r = reply_of(*l, key);
    if (r.keyed) {
      // An echo and a line of its own with the same ids stay two replies: which
      // one counts is decided across the conversation's files.
      auto& index = r.nested ? nested_index_ : index_;
      auto [it, fresh] = index.emplace(key, static_cast<std::uint32_t>(replies_.size()));
      if (!fresh) {
        replies_[it->second] = r;  // a later copy: its figures, at the first's place
        return;
      }
    }
    replies_.push_back(r);
  }
  void tail_line(std::string_view line) override {
    auto l = parse_claude_line(line);
    if (!l) return;
    const ReplyKey key(l->message_id, l->request_id);
    if (!l->billed) {
      if (!l->nested) tail_unbilled_ = key;
      return;
    }
    tail_ = reply_of(*l, key);
    tail_at_ = replies_.size();
    const auto& index = tail_->nested ? nested_index_ : index_;
    if (tail_->keyed)
      if (auto it = index.find(key); it != index.end()) tail_at_ = it->second;
  }
  void clear_tail() override {
    tail_.reset();
    tail_unbilled_.reset();
    tail_at_ = 0;
  }
  void clear_all() override {
    clear_tail();
    std::vector<ClaudeReply>().swap(replies_);
    decltype(index_)().swap(index_);
    decltype(nested_index_)().swap(nested_index_);
    decltype(unbilled_)().swap(unbilled_);
    std::vector<std::string>().swap(texts_);
    decltype(text_ids_)().swap(text_ids_);
    text_bytes_ = 0;
  }

 private:
  // A node of an unordered container of keys, with its hash and link.
  static constexpr std::size_t INDEX_NODE_BYTES = sizeof(ReplyKey) + 3 * sizeof(void*);

  ClaudeReply reply_of(const ClaudeLine& l, const ReplyKey& key) {
    ClaudeReply r;
    r.key = key;
    r.tokens = l.tokens;
    r.date = text_id(l.date);
    r.model = text_id(l.model);
    r.keyed = l.message_id || l.request_id;
    r.nested = l.nested;
    return r;
  }

  std::uint32_t text_id(const std::string& t) {
    auto [it, fresh] = text_ids_.emplace(t, static_cast<std::uint32_t>(texts_.size()));
    if (fresh) {
      texts_.push_back(t);
      text_bytes_ += 2 * (t.size() + sizeof(std::string)) + 3 * sizeof(void*);
    }
    return it->second;
  }

  std::vector<ClaudeReply> replies_;
  std::unordered_map<ReplyKey, std::uint32_t, KeyHash> index_;  // keyed replies by key
  std::unordered_map<ReplyKey, std::uint32_t, KeyHash> nested_index_;  // the same for echoes
  std::unordered_set<ReplyKey, KeyHash> unbilled_;              // keys of lines that bill nothing
  std::vector<std::string> texts_;
  std::unordered_map<std::string, std::uint32_t> text_ids_;
  std::size_t text_bytes_ = 0;
  std::optional<ClaudeReply> tail_;
  std::size_t tail_at_ = 0;  // the reply the tail stands in for; replies_.size(): a new one
  std::optional<ReplyKey> tail_unbilled_;
};

// The extracts of every log file of a conversation, held for one call. A
// file that outgrew its bound, or files that together hold more than a
// conversation may, make the conversation unreadable: a part of it would be
// a partial sum.
std::vector<detail::Held<ClaudeExtract>> hold_claude_logs(const Settings& settings, std::string_view id,
                                                          LogCache* cache) {
  std::vector<detail::Held<ClaudeExtract>> held;
  std::size_t memory = 0;
  for (const auto& file : claude_log_files(settings, id, cache)) {
    auto h = detail::hold_extract<ClaudeExtract>(cache, detail::FileKind::Claude, file);
    if (!h) {
      detail::forget(cache, detail::FileKind::Claude, file);
      continue;
    }
    memory += h->ex->memory();
    if (h->ex->given_up() || memory > MAX_CONVERSATION_BYTES)
      throw LogReadError("conversation beyond the reading bound");
    held.push_back(std::move(*h));
  }
  return held;
}

}  // namespace

std::vector<std::filesystem::path> claude_log_files(const Settings& settings, std::string_view id,
                                                    LogCache* cache) {
  std::vector<std::filesystem::path> out;
  if (!is_safe_path_id(id, false)) return out;
  const std::string file_name = std::string(id) + ".jsonl";
  const std::string folder_name(id);
  // Through the cache, each project folder's listing (kept while the folder's
  // time does not move) says whether it holds the main log or a folder of the
  // conversation; only such a folder is looked into further.
  const auto file_path = util::path_from_utf8(file_name);
  std::vector<std::filesystem::path> with_folder;
  // Every folder of the setting; a conversation copied into two of them is
  // one conversation (its replies are keyed, below).
  for (const auto& folder : records::folder_list(settings.claude_projects_dir)) {
    const auto root = util::path_from_utf8(folder);
    const auto projects = detail::list_dir(cache, root, nullptr, true);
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

namespace {

// The records of the replies `take` keeps, in order of first sighting. With
// `merge`, the copies of a keyed reply are one reply, and its last copy in
// reading order holds its figures.
template <class Take>
std::vector<Record> last_copies(const std::vector<detail::Held<ClaudeExtract>>& held, bool merge, Take take) {
  struct Chosen {
    const ClaudeReply* reply;
    const ClaudeExtract* from;
  };
  std::vector<Chosen> chosen;
  std::unordered_map<ReplyKey, std::size_t, KeyHash> slot;
  for (const auto& h : held) {
    h.ex->each([&](const ClaudeReply& r) {
      if (!take(r)) return;
      if (merge && r.keyed) {
        auto [it, fresh] = slot.emplace(r.key, chosen.size());
        if (!fresh) {
          chosen[it->second] = {&r, h.ex};
          return;
        }
      }
      chosen.push_back({&r, h.ex});
    });
  }
  std::vector<Record> out;
  out.reserve(chosen.size());
  for (const auto& c : chosen)
    out.push_back(Record{c.from->text(c.reply->date), c.from->text(c.reply->model), c.reply->tokens});
  return out;
}

}  // namespace

std::vector<Record> claude_records(const Settings& settings, std::string_view id, LogCache* cache) {
  const auto held = hold_claude_logs(settings, id, cache);
  // The reply each record stands for, in order of first sighting. Subagent
  // logs repeat the parent's replies: across files, a reply's last copy in
  // reading order holds its figures. Replies are keyed by (message id,
  // request id); lines without either id are each a reply of their own.
  const bool alone = held.size() == 1;  // one file's replies are each once already
  return last_copies(held, !alone, [](const ClaudeReply& r) { return !r.nested; });
}

ReplyKey::ReplyKey(std::optional<std::string_view> message_id, std::optional<std::string_view> request_id) {
  // Two independent 64-bit lanes over (presence, bytes, length) of each id.
  std::uint64_t a = 14695981039346656037ull, b = 0x9E3779B97F4A7C15ull;
  auto mix = [&](unsigned char c) {
    a = (a ^ c) * 1099511628211ull;
    b = (b + c + 1) * 0xBF58476D1CE4E5B9ull;
    b ^= b >> 29;
  };
  for (const auto& part : {message_id, request_id}) {
    mix(part ? 1 : 0);
    if (!part) continue;
    for (unsigned char c : *part) mix(c);
    for (std::uint64_t n = part->size(), k = 0; k < 8; ++k, n >>= 8) mix(static_cast<unsigned char>(n));
  }
  auto finish = [](std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  high = finish(a);
  low = finish(b ^ a);
}

std::vector<ReplyKey> reply_keys(const Settings& settings, std::string_view id, LogCache* cache) {
  std::vector<ReplyKey> keys;
  for (const auto& h : hold_claude_logs(settings, id, cache))
    h.ex->each_key([&](const ReplyKey& k) { keys.push_back(k); });
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

std::vector<Record> claude_nested_records(const Settings& settings, std::string_view id, LogCache* cache) {
  const auto held = hold_claude_logs(settings, id, cache);
  // A reply any log holds as a line of its own is counted there, not here.
  std::unordered_set<ReplyKey, KeyHash> own;
  for (const auto& h : held)
    h.ex->each([&](const ClaudeReply& r) {
      if (!r.nested) own.insert(r.key);
    });
  // One record per echoed reply: its last copy holds its figures, as for own lines.
  return last_copies(held, true, [&own](const ClaudeReply& r) { return r.nested && !own.count(r.key); });
}

}  // namespace tavrolin::logs
