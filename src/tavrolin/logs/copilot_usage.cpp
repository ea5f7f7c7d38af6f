// Copilot session state read into usage entries.
#include "tavrolin/logs/copilot_usage.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <vector>

#include "tavrolin/logs/log_readers.h"
#include "tavrolin/util/strings.h"
#include "tavrolin/util/time.h"
#include "tavrolin/util/utf8.h"

namespace tavrolin::usage::copilot {

namespace {

constexpr std::size_t MAX_LINE_BYTES = 32u << 20;
constexpr std::uint64_t MAX_WORKSPACE_BYTES = 1u << 20;
constexpr std::int64_t MAX_COUNT = std::int64_t{1} << 53;

std::string_view strip_bom(std::string_view s) {
  if (s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
  return s;
}

// Calls `on_line` for each line of the file; lines longer than the bound are
// skipped without being held. False when the file cannot be opened or read,
// or holds text that is not UTF-8.
template <typename F>
bool for_each_line(const util::fs::path& file, F&& on_line) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string line;
  bool first = true, too_long = false;
  std::vector<char> buf(1 << 16);
  auto finish = [&]() -> bool {
    if (!too_long) {
      std::string_view view(line);
      if (first) view = strip_bom(view);
      first = false;
      if (!util::is_valid_utf8(view)) return false;
      on_line(view);
    }
    first = false;
    line.clear();
    too_long = false;
    return true;
  };
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(got));
    while (!chunk.empty()) {
      std::size_t nl = chunk.find('\n');
      std::string_view part = chunk.substr(0, nl);
      if (!too_long) {
        if (line.size() + part.size() > MAX_LINE_BYTES) {
          too_long = true;
          line.clear();
        } else {
          line.append(part);
        }
      }
      if (nl == std::string_view::npos) break;
      if (!finish()) return false;
      chunk.remove_prefix(nl + 1);
    }
  }
  if (in.bad()) return false;
  if (!line.empty() || too_long) return finish();
  return true;
}

// One line as a JSON object, or nothing.
std::optional<util::Json> parse_json_line(std::string_view line) {
  auto value = util::parse_json(util::trim(line));
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

}  // namespace

namespace detail {

std::optional<std::string> workspace_cwd(const util::fs::path& folder) {
  auto text = util::read_file(folder / "workspace.yaml", MAX_WORKSPACE_BYTES);
  if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
  std::string_view rest = strip_bom(*text);
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (line.substr(0, 4) == "cwd:") {
      std::string_view value = util::trim(line.substr(4));
      if (value.empty()) return std::nullopt;
      return std::string(value);
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return std::nullopt;
}

std::optional<UsageEntry> read_conversation_folder(const util::fs::path& folder) {
  const util::fs::path events = folder / "events.jsonl";
  if (!util::is_file(events)) return std::nullopt;

  std::vector<std::string> stamps;
  std::optional<std::string> model;
  std::int64_t output = 0;
  std::set<std::string> request_ids;
  bool ok = for_each_line(events, [&](std::string_view line) {
    auto event = parse_json_line(line);
    if (!event) return;
    if (auto ts = util::get_string(*event, "timestamp")) stamps.push_back(std::move(*ts));
    static const util::Json empty = util::Json::object();
    const util::Json* data = util::get_object(*event, "data");
    if (!data) data = &empty;
    auto type = util::get_string(*event, "type");
    if (!type) return;
    if (*type == "session.start") {
      if (model) return;
      const util::Json* named = nullptr;
      auto it = data->find("selectedModel");
      if (it != data->end() && !it->is_null() && !(it->is_string() && it->get_ref<const std::string&>().empty()))
        named = &*it;
      if (!named) {
        auto top = event->find("selectedModel");
        if (top != event->end()) named = &*top;
      }
      if (named && named->is_string() && !named->get_ref<const std::string&>().empty())
        model = named->get<std::string>();
    } else if (*type == "assistant.message") {
      if (auto tokens = util::get_int(*data, "outputTokens"); tokens && *tokens >= 0 && *tokens < MAX_COUNT)
        output = std::min(output + *tokens, MAX_COUNT);  // each < 2^53: the sum cannot overflow
      if (auto rid = util::get_string(*data, "requestId")) request_ids.insert(std::move(*rid));
    }
  });
  if (!ok || stamps.empty()) return std::nullopt;
  auto [lo, hi] = std::minmax_element(stamps.begin(), stamps.end());

  UsageEntry entry;
  if (std::string id = util::sanitize_utf8(util::path_to_utf8(folder.filename())); !id.empty()) entry.id = id;
  entry.first_activity = *lo;
  entry.last_activity = *hi;
  entry.input_tokens = std::int64_t{0};
  entry.output_tokens = output;
  entry.cache_read_tokens = std::int64_t{0};
  entry.cache_creation_tokens = std::int64_t{0};
  entry.total_tokens = output;
  // No cost: the log has none, and the cost stays null.
  if (model) entry.model_names = {*model};
  entry.messages = static_cast<std::int64_t>(request_ids.size());
  entry.project_path = workspace_cwd(folder);
  entry.counts.input_tokens = 0;
  entry.counts.output_tokens = static_cast<double>(output);
  entry.counts.cache_read_tokens = 0;
  entry.counts.cache_creation_tokens = 0;
  entry.counts.total_tokens = static_cast<double>(output);
  entry.counts.price_names = entry.model_names;
  return entry;
}

}  // namespace detail

UsageEntries read_sessions(const Settings& settings, const std::string& since, const std::string& until) {
  UsageEntries out;
  if (!util::parse_date(since) || !util::parse_date(until)) return out;
  if (settings.copilot_session_state_dir.empty()) return out;
  const util::fs::path root = util::path_from_utf8(settings.copilot_session_state_dir);
  if (!util::is_directory(root)) return out;
  for (const auto& name : util::list_dir(root)) {
    const util::fs::path folder = root / util::path_from_utf8(name);
    if (!util::is_directory(folder)) continue;
    auto entry = detail::read_conversation_folder(folder);
    if (!entry) continue;
    auto day = timestamp_local_date(*entry->last_activity);
    if (!day || !(since <= *day && *day < until)) continue;
    out.push_back(std::move(*entry));
  }
  return out;
}

}  // namespace tavrolin::usage::copilot
