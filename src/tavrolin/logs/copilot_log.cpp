// Copilot session state: <root>/<id>/events.jsonl, one event object per line.
#include "tavrolin/logs/copilot_events.h"
#include "tavrolin/logs/log_cache_impl.h"
#include "tavrolin/logs/log_readers.h"
#include "tavrolin/records/folder_list.h"
#include "tavrolin/util/fs.h"

namespace tavrolin::logs {
namespace {

// Only lines of these events carry what the readers take; every other line is
// passed over with one search. Timestamps of other lines matter to the usage
// entry alone, which reads the file itself.
bool may_matter(std::string_view line) {
  for (std::string_view t : {"\"assistant.message\"", "\"session.shutdown\"", "\"session.usage_checkpoint\"",
                             "\"session.start\"", "\"session.model_change\""})
    if (line.find(t) != std::string_view::npos) return true;
  return false;
}

class CopilotExtract final : public detail::Extract {
 public:
  std::size_t memory() const override { return tally_.memory() + sizeof(*this); }
  std::vector<Record> records() const {
    if (!pending_) return tally_.records();
    copilot_events::Tally copy = tally_;
    copy.add(*pending_);
    return copy.records();
  }

 protected:
  void commit_line(std::string_view line) override {
    if (!may_matter(line)) return;
    if (auto e = copilot_events::parse_event(line)) tally_.add(*e);
  }
  void tail_line(std::string_view line) override {
    if (!may_matter(line)) return;
    pending_ = copilot_events::parse_event(line);
  }
  void clear_tail() override { pending_.reset(); }
  void clear_all() override {
    tally_ = {};
    pending_.reset();
  }

 private:
  copilot_events::Tally tally_;
  std::optional<copilot_events::Event> pending_;
};

}  // namespace

std::vector<Record> copilot_records(const records::Settings& settings, std::string_view id, LogCache* cache) {
  std::vector<Record> out;
  if (!is_safe_path_id(id, false)) return out;
  // The first folder of the setting that holds the conversation: a copy in another is the same one.
  std::filesystem::path file;
  for (const auto& folder : records::folder_list(settings.copilot_session_state_dir)) {
    auto candidate = util::path_from_utf8(folder) / util::path_from_utf8(id) / "events.jsonl";
    if (util::is_file(candidate)) {
      file = std::move(candidate);
      break;
    }
    detail::forget(cache, detail::FileKind::Copilot, candidate);
  }
  if (file.empty()) return out;
  bool opened = detail::with_extract<CopilotExtract>(
      cache, detail::FileKind::Copilot, file, [&](const CopilotExtract& ex) { out = ex.records(); });
  if (!opened) detail::forget(cache, detail::FileKind::Copilot, file);
  return out;
}

}  // namespace tavrolin::logs
