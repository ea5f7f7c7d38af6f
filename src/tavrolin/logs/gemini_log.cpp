// Gemini chats: <root>/<project>/chats/session-*.json (one object) and
// session-*.jsonl (a header line, message lines and "$set" rewrite lines).
// The conversation id is inside the file, so files are opened to find it.
#include <algorithm>
#include <set>

#include "tavrolin/logs/log_cache_impl.h"
#include "tavrolin/logs/log_readers.h"
#include "tavrolin/records/folder_list.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/utf8.h"

namespace tavrolin::logs {

using records::Settings;

namespace {

// Files up to this size are read whole (either shape); larger ones can only be line-shaped.
constexpr std::uint64_t MAX_WHOLE_FILE = std::uint64_t{64} << 20;
constexpr std::size_t MAX_VALUE_BYTES = 1u << 20;  // one metadata value

// The value at the cursor as JSON, when small; consumes it either way.
std::optional<util::Json> capture(scan::Cursor& c, int depth) {
  // Leading space is skipped first so that `s` marks the first byte of the value and `raw` holds
  // exactly its text.
  c.ws();
  const char* s = c.pos();
  // The cursor moves past the value before its size is looked at, so an oversized value is lost
  // but the members after it can still be read.
  if (!c.skip_value(depth)) return std::nullopt;
  std::string_view raw(s, static_cast<std::size_t>(c.pos() - s));
  if (raw.size() > MAX_VALUE_BYTES) return std::nullopt;
  std::string text(raw);
  if (!util::is_valid_utf8(text)) text = util::sanitize_utf8(text);
  return util::parse_json(text, 16);
}

// The metadata fields of one message object (bodies are skipped).
struct MessageFields {
  // Holds only the captured keys. When a key is repeated the last value wins, and a last value
  // that cannot be captured removes the earlier one instead of leaving it in place.
  util::Json obj = util::Json::object();
  void take(std::string_view k, scan::Cursor& c, int depth) {
    if (k == "id" || k == "timestamp" || k == "model" || k == "tokens") {
      auto v = capture(c, depth);
      if (v) obj[std::string(k)] = std::move(*v);
      else obj.erase(std::string(k));
    } else {
      c.skip_value(depth);
    }
  }
};

// Reads an array of messages; non-objects are dropped.
void read_messages(scan::Cursor& c, int depth, std::vector<util::Json>& out) {
  // `depth` is the nesting level of the array itself: with 1, each message object is at 2 and its
  // member values at 3. The two callers pass 1 for a top-level list and 2 for one inside "$set".
  c.for_each_element(depth, [&](scan::Cursor& e) {
    if (e.peek() != '{') {
      e.skip_value(depth + 1);
      return;
    }
    MessageFields m;
    e.for_each_member(depth + 1, [&](std::string_view k, scan::Cursor& mc) { m.take(k, mc, depth + 2); });
    // A message that broke off midway leaves the cursor in error and is not kept half filled.
    if (e.ok()) out.push_back(std::move(m.obj));
  });
}

// Keeps the first message of each id, in order. Messages with no id or a null one cannot be
// compared and all stay: ids 1, 2, 1, null, null become 1, 2, null, null. Ids are compared as JSON
// values, so the text "1" and the number 1 differ.
void dedupe(std::vector<util::Json>& messages) {
  std::vector<util::Json> out;
  std::set<util::Json> seen;
  for (auto& m : messages) {
    auto it = m.find("id");
    if (it != m.end() && !it->is_null()) {
      if (!seen.insert(*it).second) continue;
    }
    out.push_back(std::move(m));
  }
  messages = std::move(out);
}

class GeminiExtract final : public detail::Extract {
 public:
  bool whole = false;
  std::optional<util::Json> session_id;  // whole shape: its "sessionId"; line shape: the first header's
  bool conflict = false;                 // line shape: a later header names another id
  std::vector<util::Json> messages;      // deduplicated

  // A session id that is missing or not text matches nothing. A line-shaped file with two
  // different ids belongs to neither, not even to the one its first header names.
  bool matches(std::string_view id) const {
    if (!session_id || !session_id->is_string() || session_id->get_ref<const std::string&>() != id)
      return false;
    return whole || !conflict;
  }

  // read() starts at byte 0 whatever `from` says, since the whole shape makes sense only as one
  // complete object.
  bool appendable() const override { return false; }
  std::size_t memory() const override { return 256 + messages.size() * 256; }

  void read(platform::LogFile& file, std::uint64_t from, std::uint64_t to, std::uint64_t& committed,
            std::uint64_t& bytes_read) override {
    (void)from;
    committed = to;
    if (to <= MAX_WHOLE_FILE) {
      std::string text(static_cast<std::size_t>(to), '\0');
      std::size_t have = 0;
      // read_at may return fewer bytes than asked for, so it is called until the buffer is full.
      // Zero means the file is now shorter than `to`, and the resize below cuts off the unfilled
      // rest.
      while (have < text.size()) {
        auto got = file.read_at(have, text.data() + have, text.size() - have);
        if (!got) throw LogReadError("log file read failed");
        if (*got == 0) break;
        have += *got;
        bytes_read += *got;
      }
      text.resize(have);
      std::string_view body(text);
      if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
      // The content decides the shape, not the file's extension. A line-shaped file with a header
      // and messages fails here because text follows its first object, and the same bytes are then
      // read line by line. A file holding just a header line passes as a whole chat without
      // messages.
      if (parse_whole(body)) return;
      std::size_t pos = 0;
      while (pos <= body.size() && !stopped_) {
        std::size_t nl = body.find('\n', pos);
        std::string_view line = body.substr(pos, nl == std::string_view::npos ? body.npos : nl - pos);
        if (line.size() <= MAX_LOG_LINE_BYTES) line_shape(line);
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
      }
    } else {
      std::uint64_t c = 0;
      // Lines are handed over one at a time, so a large file is never held whole. `c` takes the
      // stream's own position because `committed` is already set to the end.
      scan::stream_lines(file, 0, to, c, bytes_read, [this](std::string_view line, bool) {
        if (!stopped_) line_shape(line);
      });
    }
    dedupe(messages);
    if (memory() > MAX_EXTRACT_BYTES) give_up();
  }

 protected:
  void clear_all() override {
    session_id.reset();
    std::vector<util::Json>().swap(messages);
  }

 private:
  // Collects into locals and assigns the fields only on success, so a failed try leaves nothing
  // behind for the line reading that follows.
  bool parse_whole(std::string_view body) {
    std::optional<util::Json> sid;
    std::vector<util::Json> msgs;
    scan::Cursor c(body);
    bool obj = c.for_each_member(0, [&](std::string_view k, scan::Cursor& mc) {
      if (k == "sessionId") {
        sid = capture(mc, 1);
      } else if (k == "messages") {
        msgs.clear();
        if (mc.peek() == '[') read_messages(mc, 1, msgs);
        else mc.skip_value(1);
      } else {
        mc.skip_value(1);
      }
    });
    // at_end() is what tells one object from several: "{..}" passes, "{..}" followed by another
    // object does not.
    if (!obj || !c.ok() || !c.at_end()) return false;
    whole = true;
    session_id = std::move(sid);
    messages = std::move(msgs);
    dedupe(messages);
    return true;
  }

  // Sorts one line into a header, a "$set" list or a message. Members can come in any order, so
  // all are gathered first and the choice is made after the line has parsed completely.
  void line_shape(std::string_view line) {
    std::optional<util::Json> sid;
    std::optional<util::Json> timestamp;
    bool set_list = false;
    std::vector<util::Json> set_messages;
    MessageFields self;
    bool ok = scan::parse_object_line(line, [&](std::string_view k, scan::Cursor& c) {
      if (k == "sessionId") {
        sid = capture(c, 1);
      } else if (k == "$set") {
        set_list = false;
        set_messages.clear();
        c.for_each_member(1, [&](std::string_view k2, scan::Cursor& c2) {
          if (k2 == "messages" && c2.peek() == '[') {
            set_list = true;
            set_messages.clear();
            read_messages(c2, 2, set_messages);
          } else {
            // The last "messages" member decides, so one that is not an array cancels a list read
            // before it.
            if (k2 == "messages") set_list = false;
            c2.skip_value(2);
          }
        });
      } else {
        if (k == "timestamp") {
          c.ws();
          // a copy for the non-null test; take() below consumes the value
          scan::Cursor probe = c;
          timestamp = capture(probe, 1);
        }
        self.take(k, c, 1);
      }
    });
    if (!ok) return;
    // A line with a non-null "sessionId" is a header and adds no message, whatever else it holds.
    // Repeating the same id is harmless; a different one marks the conflict and stops the reading.
    if (sid && !sid->is_null()) {
      if (!session_id) {
        session_id = std::move(sid);
      } else if (*sid != *session_id) {
        conflict = true;
        stopped_ = true;
      }
      return;
    }
    if (!session_id) return;  // before the first header
    if (set_list) {
      // The list is added to what is already gathered, and dedupe() later drops repeated ids: m1,
      // m2 and then a "$set" of m1, m2, m3 end as m1, m2, m3, with the first m1 and m2 kept.
      for (auto& m : set_messages) messages.push_back(std::move(m));
    } else if (timestamp && !timestamp->is_null()) {
      messages.push_back(std::move(self.obj));
    }
  }

  bool stopped_ = false;
};

std::vector<std::filesystem::path> gemini_candidates(const Settings& settings) {
  std::vector<std::filesystem::path> out;
  // The whole-file chats of every folder, then the line-shaped ones; within
  // one folder in path order. The first file of a conversation is read, so a
  // copy in a later folder is not counted again.
  std::vector<std::filesystem::path> json_all, jsonl_all;
  for (const auto& folder : records::folder_list(settings.gemini_tmp_dir)) {
    const auto root = util::path_from_utf8(folder);
    if (!util::is_directory(root)) continue;
    // Sorted per folder and then appended, so an earlier folder of the setting stays ahead of a
    // later one whatever the paths are.
    std::vector<std::pair<std::string, std::filesystem::path>> json, jsonl;
    for (const auto& project : util::list_dir(root)) {
      auto chats = root / util::path_from_utf8(project) / "chats";
      if (!util::is_directory(chats)) continue;
      for (const auto& n : util::list_dir(chats)) {
        if (n.rfind("session-", 0) != 0) continue;
        auto p = chats / util::path_from_utf8(n);
        // The two endings exclude each other, as a name ending in ".jsonl" does not end in
        // ".json".
        bool is_json = n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0;
        bool is_jsonl = n.size() > 6 && n.compare(n.size() - 6, 6, ".jsonl") == 0;
        if (!is_json && !is_jsonl) continue;
        (is_json ? json : jsonl).emplace_back(util::path_to_utf8(p), p);
      }
    }
    std::sort(json.begin(), json.end());
    std::sort(jsonl.begin(), jsonl.end());
    for (auto& e : json) json_all.push_back(std::move(e.second));
    for (auto& e : jsonl) jsonl_all.push_back(std::move(e.second));
  }
  out = std::move(json_all);
  for (auto& p : jsonl_all) out.push_back(std::move(p));
  return out;
}

}  // namespace

namespace detail {

// Opens the candidates one after another until a file's own id matches. A file that cannot be
// opened is forgotten in the cache and the search goes on; a LogReadError passes through to the
// caller.
std::vector<util::Json> gemini_messages(const Settings& settings, std::string_view id,
                                        LogCache* cache) {
  std::vector<util::Json> out;
  // An empty id would otherwise match a file whose "sessionId" is empty text.
  if (id.empty()) return out;
  for (const auto& file : gemini_candidates(settings)) {
    bool found = false;
    bool opened = detail::with_extract<GeminiExtract>(
        cache, detail::FileKind::Gemini, file, [&](const GeminiExtract& ex) {
          if (ex.matches(id)) {
            out = ex.messages;
            found = true;
          }
        });
    if (!opened) detail::forget(cache, detail::FileKind::Gemini, file);
    if (found) break;  // the first matching file ends the search
  }
  return out;
}

}  // namespace detail

std::optional<std::pair<std::string, std::string>> gemini_activity_bounds(const Settings& settings,
                                                                          std::string_view id,
                                                                          LogCache* cache) {
  std::vector<util::Json> messages;
  try {
    messages = detail::gemini_messages(settings, id, cache);
  } catch (const LogReadError&) {
    // A failed read gives no bounds here, while gemini_records lets the same error through.
    return std::nullopt;
  }
  std::optional<std::pair<std::string, std::string>> bounds;
  for (const auto& m : messages) {
    auto ts = util::get_string(m, "timestamp");
    if (!ts) continue;
    if (!bounds) bounds.emplace(*ts, *ts);
    else {
      // Timestamps are compared as text, which follows time order as long as they share one format
      // and time zone.
      if (*ts < bounds->first) bounds->first = *ts;
      if (*ts > bounds->second) bounds->second = *ts;
    }
  }
  return bounds;
}

std::vector<Record> gemini_records(const Settings& settings, std::string_view id, LogCache* cache) {
  std::vector<Record> out;
  for (const auto& m : detail::gemini_messages(settings, id, cache)) {
    const util::Json* tokens = util::get_object(m, "tokens");
    if (!tokens) continue;
    auto it = m.find("timestamp");
    if (it == m.end()) continue;
    auto date = timestamp_local_date(*it);
    if (!date) continue;
    // A count that is missing, negative or above MAX_COUNT is taken as 0, so one bad figure does
    // not cost the message its others.
    auto count = [&](std::string_view k) -> std::int64_t {
      auto v = util::get_int(*tokens, k);
      return (v && *v >= 0 && *v <= scan::MAX_COUNT) ? *v : 0;
    };
    std::int64_t cached = count("cached");
    records::TokenCounts t;
    // "input" includes the cached tokens, so they are taken out to avoid counting them twice:
    // input 1000 with 300 cached gives 700 fresh and 300 read from cache. If cached exceeds input,
    // the fresh part is 0 rather than negative.
    t.input = std::max<std::int64_t>(count("input") - cached, 0);
    t.cache_read = cached;
    t.output = count("output");
    t.thoughts = count("thoughts");
    out.push_back(Record{std::move(*date), util::get_string(m, "model").value_or(""), t});
  }
  return out;
}

}  // namespace tavrolin::logs
