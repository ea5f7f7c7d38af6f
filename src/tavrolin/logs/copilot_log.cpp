// Copilot session state: <root>/<id>/events.jsonl, one event object per line.
#include <unordered_set>

#include "tavrolin/logs/log_cache_impl.h"
#include "tavrolin/logs/log_readers.h"
#include "tavrolin/util/fs.h"

namespace tavrolin::usage {
namespace {

struct CopilotMessage {
  std::string date;
  std::string model;
  std::int64_t output = 0;
  std::optional<std::string> request_id;
};

struct CopilotState {
  std::string model;
};

void apply_copilot_line(std::string_view line, CopilotState& st, std::vector<CopilotMessage>& out) {
  const bool is_start = line.find("\"session.start\"") != std::string_view::npos;
  if (!is_start && line.find("\"assistant.message\"") == std::string_view::npos) return;
  std::optional<std::string> type, timestamp, request_id;
  std::optional<std::string> data_model, top_model;
  bool data_model_present = false, top_model_present = false;
  std::optional<std::int64_t> output;
  auto opt_string = [](scan::Cursor& c, std::optional<std::string>& out_s) {
    std::string s;
    if (c.read_string(s)) out_s = std::move(s);
    else out_s.reset();
  };
  auto on_data = [&](std::string_view k, scan::Cursor& c) {
    if (k == "selectedModel") {
      data_model_present = c.peek() != 'n';  // null counts as absent
      opt_string(c, data_model);
    } else if (k == "outputTokens") {
      output = c.read_int();
    } else if (k == "requestId") {
      opt_string(c, request_id);
    } else {
      c.skip_value(2);  // content and reasoning bodies are never read
    }
  };
  bool ok = scan::parse_object_line(line, [&](std::string_view k, scan::Cursor& c) {
    if (k == "type") opt_string(c, type);
    else if (k == "timestamp") opt_string(c, timestamp);
    else if (k == "selectedModel") {
      top_model_present = true;
      opt_string(c, top_model);
    } else if (k == "data") {
      data_model.reset();
      data_model_present = false;
      output.reset();
      request_id.reset();
      c.for_each_member(1, on_data);
    } else {
      c.skip_value(1);
    }
  });
  if (!ok || !type) return;
  if (*type == "session.start" && st.model.empty()) {
    // data.selectedModel, or the top-level one when data has none; non-text leaves it empty.
    if (data_model_present) {
      if (data_model) st.model = *data_model;
    } else if (top_model_present && top_model) {
      st.model = *top_model;
    }
  }
  if (*type != "assistant.message") return;
  auto date = timestamp ? timestamp_local_date(*timestamp) : std::nullopt;
  if (!date || !output || *output < 0 || *output > scan::MAX_COUNT) return;
  out.push_back(CopilotMessage{std::move(*date), st.model, *output, std::move(request_id)});
}

class CopilotExtract final : public detail::Extract {
 public:
  std::vector<CopilotMessage> messages;
  std::vector<CopilotMessage> tail;

  std::size_t memory() const override {
    return (messages.size() + tail.size()) * (sizeof(CopilotMessage) + 48);
  }
  template <class F>
  void each(F&& f) const {
    for (const auto& m : messages) f(m);
    for (const auto& m : tail) f(m);
  }

 protected:
  void commit_line(std::string_view line) override { apply_copilot_line(line, state_, messages); }
  void tail_line(std::string_view line) override {
    CopilotState copy = state_;
    apply_copilot_line(line, copy, tail);
  }
  void clear_tail() override { tail.clear(); }
  void clear_all() override {
    std::vector<CopilotMessage>().swap(messages);
    std::vector<CopilotMessage>().swap(tail);
    state_ = {};
  }

 private:
  CopilotState state_;
};

}  // namespace

std::vector<Record> copilot_records(const Settings& settings, std::string_view id, LogCache* cache) {
  std::vector<Record> out;
  if (settings.copilot_session_state_dir.empty() || !is_safe_path_id(id, false)) return out;
  const auto file = util::path_from_utf8(settings.copilot_session_state_dir) / util::path_from_utf8(id) /
                    "events.jsonl";
  if (!util::is_file(file)) {
    detail::forget(cache, detail::FileKind::Copilot, file);
    return out;
  }
  std::unordered_set<std::string> seen;
  bool opened = detail::with_extract<CopilotExtract>(
      cache, detail::FileKind::Copilot, file, [&](const CopilotExtract& ex) {
        ex.each([&](const CopilotMessage& m) {
          if (m.request_id && !seen.insert(*m.request_id).second) return;
          TokenCounts t;
          t.output = m.output;
          out.push_back(Record{m.date, m.model, t});
        });
      });
  if (!opened) detail::forget(cache, detail::FileKind::Copilot, file);
  return out;
}

}  // namespace tavrolin::usage
