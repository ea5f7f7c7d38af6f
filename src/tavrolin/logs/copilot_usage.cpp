// Copilot session state read into usage entries.
#include "tavrolin/logs/copilot_usage.h"

#include <fstream>
#include <set>
#include <vector>

#include "tavrolin/logs/copilot_events.h"
#include "tavrolin/logs/log_readers.h"
#include "tavrolin/records/folder_list.h"
#include "tavrolin/util/strings.h"
#include "tavrolin/util/time.h"
#include "tavrolin/util/utf8.h"

namespace tavrolin::logs::copilot {

namespace {

// The most of one line that is held in memory, 32 MiB; for_each_line passes over a longer line and
// goes on with the next.
constexpr std::size_t MAX_LINE_BYTES = 32u << 20;
constexpr std::uint64_t MAX_WORKSPACE_BYTES = 1u << 20;

std::string_view strip_bom(std::string_view s) {
  if (s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
  return s;
}

// Calls `on_line` for each line of the file; lines longer than the bound are
// skipped without being held. False when the file cannot be opened or read,
// or holds text that is not UTF-8.
template <typename F>
bool for_each_line(const util::fs::path& file, F&& on_line) {
  // Binary mode keeps the bytes as they are on disk, so a line may still end in a carriage return.
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string line;
  bool first = true, too_long = false;
  std::vector<char> buf(1 << 16);
  // Ends one line and resets the state for the next. It returns false only for text that is not
  // UTF-8, which ends the whole read; an overlong line is dropped unchecked. `first` is cleared in
  // both cases, so a byte order mark is stripped from the file's first line alone.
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
    // The last read usually comes up short and sets the fail bit, so the bytes are taken from
    // gcount() before the loop tests the stream again.
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(got));
    while (!chunk.empty()) {
      std::size_t nl = chunk.find('\n');
      std::string_view part = chunk.substr(0, nl);
      if (!too_long) {
        // Tested before appending, so `line` never grows past the bound. Once too_long is set, the
        // parts up to the next newline are discarded.
        if (line.size() + part.size() > MAX_LINE_BYTES) {
          too_long = true;
          line.clear();
        } else {
          line.append(part);
        }
      }
      // The part stays in `line` and the next chunk continues it: "ab" at the end of one chunk and
      // "c\n" in the next give "abc".
      if (nl == std::string_view::npos) break;
      if (!finish()) return false;
      chunk.remove_prefix(nl + 1);
    }
  }
  if (in.bad()) return false;
  // A last line without a newline still counts; a file that ends in a newline gives no extra empty
  // line.
  if (!line.empty() || too_long) return finish();
  return true;
}

}  // namespace

namespace detail {

// Looks for a line that starts with "cwd:" in its first column rather than parsing the YAML, so an
// indented key is not taken. The first such line decides, and an empty value there gives nothing.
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

std::optional<records::UsageEntry> read_conversation_folder(const util::fs::path& folder) {
  const util::fs::path events = folder / "events.jsonl";
  if (!util::is_file(events)) return std::nullopt;

  copilot_events::Tally tally;
  bool ok = for_each_line(events, [&](std::string_view line) {
    if (auto event = copilot_events::parse_event(line)) tally.add(*event);
  });
  if (!ok) return std::nullopt;
  const auto totals = tally.totals();
  // read_sessions dereferences last_activity without a test and relies on this check.
  if (!totals.first_timestamp || !totals.last_timestamp) return std::nullopt;

  const records::TokenCounts& t = totals.tokens;
  // Reasoning tokens are left out of the sum because output already holds them. Input 100, output
  // 20, cache reads 300 and cache writes 80 make 500.
  const std::int64_t all = t.input + t.output + t.cache_read + t.cache_write_5m;
  records::UsageEntry entry;
  if (std::string id = util::sanitize_utf8(util::path_to_utf8(folder.filename())); !id.empty()) entry.id = id;
  entry.first_activity = totals.first_timestamp;
  entry.last_activity = totals.last_timestamp;
  const records::TokenFigures<std::int64_t> figures{{t.input, t.output, t.cache_read, t.cache_write_5m, all}};
  entry.tokens = records::map_figures<records::Value>(figures, [](std::int64_t v) { return records::Value{v}; });
  // No cost: Copilot bills premium requests, and the cost stays null.
  entry.premium_requests = totals.premium_requests;
  entry.model_names = totals.models;
  entry.messages = totals.requests;
  entry.project_path = workspace_cwd(folder);
  if (!entry.project_path) entry.project_path = totals.cwd;
  entry.counts.tokens = records::map_figures<std::optional<double>>(
      figures, [](std::int64_t v) { return std::optional(static_cast<double>(v)); });
  entry.counts.price_names = entry.model_names;
  return entry;
}

}  // namespace detail

records::UsageEntries read_sessions(const records::Settings& settings, const std::string& since, const std::string& until) {
  records::UsageEntries out;
  // The range test below compares dates as text, which needs both bounds to be real dates.
  if (!util::parse_date(since) || !util::parse_date(until)) return out;
  // Every folder of the setting; a conversation folder met again in a later one is a copy.
  std::set<std::string> seen;
  for (const auto& dir : records::folder_list(settings.copilot_session_state_dir)) {
    const util::fs::path root = util::path_from_utf8(dir);
    if (!util::is_directory(root)) continue;
    for (const auto& name : util::list_dir(root)) {
      const util::fs::path folder = root / util::path_from_utf8(name);
      if (!util::is_directory(folder)) continue;
      if (seen.count(name)) continue;
      auto entry = detail::read_conversation_folder(folder);
      if (!entry) continue;
      // Marked only after a successful read, so an unreadable copy does not hide a good one in a
      // later folder. Marked before the date test, so a copy outside the range still settles the
      // conversation.
      seen.insert(name);
      auto day = timestamp_local_date(*entry->last_activity);
      // `until` itself is excluded, so equal bounds select nothing.
      if (!day || !(since <= *day && *day < until)) continue;
      out.push_back(std::move(*entry));
    }
  }
  return out;
}

}  // namespace tavrolin::logs::copilot
