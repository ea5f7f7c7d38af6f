// Codex rollouts: a dated tree of JSON Lines files under the sessions root,
// archived ones in the flat folder "archived_sessions" beside the root.
#include "tavrolin/logs/log_cache_impl.h"
#include "tavrolin/logs/log_readers.h"
#include "tavrolin/records/folder_list.h"
#include "tavrolin/util/fs.h"

namespace tavrolin::logs {
namespace {

// Counts as the log states them: cumulative, with cached tokens included in input.
struct RunningTotal {
  std::int64_t input = 0, cached = 0, cache_write = 0, output = 0;
};

// State carried from line to line: the model in use and the last running total.
struct CodexState {
  std::string model;
  RunningTotal previous;
};

void apply_codex_line(std::string_view line, CodexState& st, std::vector<Record>& out) {
  // Only token lines and lines naming the model hold anything read here.
  if (line.find("\"total_token_usage\"") == std::string_view::npos &&
      line.find("\"model\"") == std::string_view::npos)
    return;

  std::optional<std::string> timestamp;
  std::string model;
  bool have_total = false;
  RunningTotal cur;
  auto on_total = [&](std::string_view k, scan::Cursor& c) {
    if (k == "input_tokens") cur.input = scan::read_count(c);
    else if (k == "cached_input_tokens") cur.cached = scan::read_count(c);
    else if (k == "cache_write_input_tokens") cur.cache_write = scan::read_count(c);
    else if (k == "output_tokens") cur.output = scan::read_count(c);
    else c.skip_value(4);
  };
  auto on_info = [&](std::string_view k, scan::Cursor& c) {
    if (k == "total_token_usage") {
      cur = {};
      have_total = c.for_each_member(3, on_total);
    } else {
      c.skip_value(3);
    }
  };
  auto on_payload = [&](std::string_view k, scan::Cursor& c) {
    if (k == "model") {
      if (!c.read_string(model)) model.clear();
    } else if (k == "info") {
      have_total = false;
      c.for_each_member(2, on_info);
    } else {
      c.skip_value(2);
    }
  };
  bool ok = scan::parse_object_line(line, [&](std::string_view k, scan::Cursor& c) {
    if (k == "timestamp") {
      std::string s;
      if (c.read_string(s)) timestamp = std::move(s);
      else timestamp.reset();
    } else if (k == "payload") {
      model.clear();
      have_total = false;
      c.for_each_member(1, on_payload);
    } else {
      c.skip_value(1);
    }
  });
  if (!ok) return;
  // The model named is in use from then on: a rollout can switch model
  // mid-conversation, and each turn is billed to the model it ran on.
  if (!model.empty()) st.model = model;
  if (!have_total) return;
  std::optional<std::string> date = timestamp ? timestamp_local_date(*timestamp) : std::nullopt;
  if (!date) return;  // counted with the next dated token line
  RunningTotal d{cur.input - st.previous.input, cur.cached - st.previous.cached,
                 cur.cache_write - st.previous.cache_write, cur.output - st.previous.output};
  st.previous = cur;
  if (d.input < 0 || d.cached < 0 || d.cache_write < 0 || d.output < 0) return;  // total went down
  if (d.input == 0 && d.cached == 0 && d.cache_write == 0 && d.output == 0) return;
  records::TokenCounts t;
  t.input = d.input - d.cached > 0 ? d.input - d.cached : 0;
  t.cache_read = d.cached;
  t.cache_write_5m = d.cache_write;
  t.output = d.output;
  out.push_back(Record{std::move(*date), st.model, t});
}

class CodexExtract final : public detail::Extract {
 public:
  std::vector<Record> records;
  std::vector<Record> tail;

  std::size_t memory() const override {
    return memory_ + tail.size() * sizeof(Record) + state_.model.capacity();
  }
  template <class F>
  void each(F&& f) const {
    for (const auto& r : records) f(r);
    for (const auto& r : tail) f(r);
  }
  bool empty() const { return records.empty() && tail.empty(); }

 protected:
  void commit_line(std::string_view line) override {
    std::size_t before = records.size();
    apply_codex_line(line, state_, records);
    for (std::size_t i = before; i < records.size(); ++i)
      memory_ += sizeof(Record) + (records[i].model.capacity() > 15 ? records[i].model.capacity() : 0);
  }
  void tail_line(std::string_view line) override {
    CodexState copy = state_;
    apply_codex_line(line, copy, tail);
  }
  void clear_tail() override { tail.clear(); }
  void clear_all() override {
    std::vector<Record>().swap(records);
    std::vector<Record>().swap(tail);
    state_ = {};
    memory_ = 0;
  }

 private:
  CodexState state_;
  std::size_t memory_ = 0;
};

}  // namespace

std::vector<std::filesystem::path> codex_rollout_paths(const records::Settings& settings, std::string_view id) {
  std::vector<std::filesystem::path> out;
  if (!is_safe_path_id(id, true)) return out;
  const auto folders = records::folder_list(settings.codex_sessions_dir);
  // The live rollouts of every folder first: a live rollout wins over an archived copy.
  for (const auto& folder : folders)
    out.push_back(util::path_from_utf8(folder) / util::path_from_utf8(std::string(id) + ".jsonl"));
  std::string_view base = id;
  if (auto slash = base.rfind('/'); slash != std::string_view::npos) base = base.substr(slash + 1);
  if (!base.empty()) {
    for (const auto& folder : folders) {
      const auto root = util::path_from_utf8(folder);
      auto parent = root.filename().empty() ? root.parent_path().parent_path() : root.parent_path();
      out.push_back(parent / "archived_sessions" / util::path_from_utf8(std::string(base) + ".jsonl"));
    }
  }
  return out;
}

std::vector<Record> codex_records(const records::Settings& settings, std::string_view id, LogCache* cache) {
  std::vector<Record> out;
  for (const auto& file : codex_rollout_paths(settings, id)) {
    bool opened = util::is_file(file) &&
                  detail::with_extract<CodexExtract>(
                      cache, detail::FileKind::Codex, file,
                      [&](const CodexExtract& ex) { ex.each([&](const Record& r) { out.push_back(r); }); });
    if (!opened) detail::forget(cache, detail::FileKind::Codex, file);
    if (!out.empty()) break;  // the live rollout wins over its archived copy
  }
  return out;
}

}  // namespace tavrolin::logs
