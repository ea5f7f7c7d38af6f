// logs/: reading the AI tools' own log files (the scanner, the cache, one
// reader per tool).
//
// Readers of the AI tools' own local logs: Claude Code project logs, Codex
// rollouts, Gemini chats and Copilot session state. They turn a conversation's
// log files into per-reply records (local date, model, token counts).
//
// Contract shared by every reader here:
// - Only metadata is read (ids, timestamps, model names, token counts); message
//   bodies are skipped without being kept.
// - Outside files are hostile: a missing root or file gives an empty result; a
//   line that is empty, not JSON, not an object, longer than the line bound or
//   truncated is skipped; a value of the wrong type counts as absent; a token
//   count that is not a non-negative integer below 2^53 counts as 0. A UTF-8 BOM
//   at the start of a file and CRLF line ends are accepted.
// - A read failure after a file was opened throws LogReadError (the day slicer
//   treats that as no usable data). Nothing else is thrown.
// - A conversation id that becomes part of a path reads nothing when it is
//   empty, absolute, holds "..", a NUL, ":" or "\", an empty or "." part, or
//   (Claude, Copilot) any "/".
// - Thread-safe: the functions share no state except the optional LogCache,
//   which is itself thread-safe. With a cache, results are identical to a
//   fresh read (see log_cache.h); with nullptr every call reads the files again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavrolin/records/config.h"
#include "tavrolin/records/values.h"
#include "tavrolin/util/json.h"

namespace tavrolin::logs {

class LogCache;  // log_cache.h

// A file that was opened could not be read to its end.
class LogReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Token counts by kind, each a non-negative integer (0 when not recorded):
// the one figure type of records/values.h.
using tavrolin::TokenCounts;

// One billed exchange from a tool's log.
struct Record {
  std::string date;   // local calendar date "YYYY-MM-DD"
  std::string model;  // empty when the log names none
  TokenCounts tokens;
  // Copilot's premium requests billed on that day (its own unit, not tokens);
  // 0 for every other tool.
  double premium_requests = 0;
  friend bool operator==(const Record&, const Record&) = default;
};

// (message id, request id) of a Claude reply, either of which may be absent,
// kept as a 128-bit digest: a reply costs the same few bytes whatever its ids
// hold, and two replies that differ never share one in practice.
struct ReplyKey {
  std::uint64_t high = 0, low = 0;
  ReplyKey() = default;
  ReplyKey(std::optional<std::string_view> message_id, std::optional<std::string_view> request_id);
  friend auto operator<=>(const ReplyKey&, const ReplyKey&) = default;
};

// Longest line the readers look at; longer lines are skipped without being held.
inline constexpr std::size_t MAX_LOG_LINE_BYTES = 32u << 20;
// Most memory the readers' extract of one file may hold (estimated). A file
// whose extract outgrows it gives nothing, as a file beyond the scan bound does;
// a conversation whose files' extracts together hold more than
// MAX_CONVERSATION_BYTES cannot be read (LogReadError).
inline constexpr std::size_t MAX_EXTRACT_BYTES = std::size_t{8} << 20;
inline constexpr std::size_t MAX_CONVERSATION_BYTES = std::size_t{16} << 20;
// Largest file the readers scan. A larger one is given up on as a whole: it
// gives nothing (the usage tool's own figures stand, never a partial sum) and
// is not read again while it stays larger.
inline constexpr std::uint64_t MAX_LOG_SCAN_BYTES = std::uint64_t{1} << 30;

// The local calendar date ("YYYY-MM-DD") of an ISO-8601 date or date-time
// ("Z" or an offset; without an offset the time is local already). Nothing for
// empty or unparsable text, or for a JSON value that is not a string.
std::optional<std::string> timestamp_local_date(std::string_view timestamp);
std::optional<std::string> timestamp_local_date(const util::Json& timestamp);
inline std::optional<std::string> timestamp_local_date(const std::string& timestamp) {
  return timestamp_local_date(std::string_view(timestamp));
}
inline std::optional<std::string> timestamp_local_date(const char* timestamp) {
  return timestamp_local_date(std::string_view(timestamp ? timestamp : ""));
}

// Every line of a JSON Lines file that is a JSON object, in order, parsed in
// full (for small files such as events.jsonl or a rollout's first lines). The
// callback returns false to stop early. Returns false when the file could not
// be opened; throws LogReadError on a read failure after opening.
bool for_each_json_line(const std::filesystem::path& file,
                        const std::function<bool(const util::Json& object)>& on_object);

// Whether a conversation id may become part of a path. `allow_slash`: Codex ids
// are "/"-separated paths relative to the sessions root.
bool is_safe_path_id(std::string_view id, bool allow_slash);

// A Claude conversation's log files: main logs (<project>/<id>.jsonl) first,
// then subagent logs (<project>/<id>/subagents/*.jsonl), each shape in listing
// order. Empty when the root is missing or the id is unsafe. With a cache,
// folder listings are reused while the folders' times do not move.
std::vector<std::filesystem::path> claude_log_files(const Settings& settings, std::string_view id,
                                                    LogCache* cache = nullptr);

// The two candidate rollout files of a Codex id: <root>/<id>.jsonl, then
// <root>/../archived_sessions/<last part of id>.jsonl. Not checked for
// existence. Empty when the id is unsafe or the root is not set.
std::vector<std::filesystem::path> codex_rollout_paths(const Settings& settings, std::string_view id);

// One record per billed reply (message id + request id) across the main and
// subagent logs. A reply streamed over several lines holds a placeholder
// output count in its early copies: the record has the date, model and counts
// of its last billed copy in reading order, at the place of its first.
std::vector<Record> claude_records(const Settings& settings, std::string_view id,
                                   LogCache* cache = nullptr);
// One record per subagent reply that a Claude conversation's logs hold only
// as an echo inside a "progress" line (data.message.message.usage), never as
// a line of its own (those are claude_records'). The usage tool's session
// report leaves them out; its daily report counts them.
std::vector<Record> claude_nested_records(const Settings& settings, std::string_view id,
                                          LogCache* cache = nullptr);
// One record per movement of the running total, under the model named last
// before it (a rollout can switch model mid-conversation).
std::vector<Record> codex_records(const Settings& settings, std::string_view id,
                                  LogCache* cache = nullptr);
// One record per message with tokens: output and thoughts apart.
std::vector<Record> gemini_records(const Settings& settings, std::string_view id,
                                   LogCache* cache = nullptr);
// Copilot: what each cumulative record (shutdown, checkpoint) adds beyond the
// ones before it, on its day, then one record per message after the newest
// one (see copilot_events.h); a record may carry premium requests alone.
std::vector<Record> copilot_records(const Settings& settings, std::string_view id,
                                    LogCache* cache = nullptr);

// (earliest, latest) message timestamp text of a Gemini conversation, compared
// as text; nothing when it has none or cannot be read. Never throws.
std::optional<std::pair<std::string, std::string>> gemini_activity_bounds(
    const Settings& settings, std::string_view id, LogCache* cache = nullptr);

// The reply keys of every line with a non-empty usage object in a Claude
// conversation's main and subagent logs, sorted, each once.
std::vector<ReplyKey> reply_keys(const Settings& settings, std::string_view id,
                                 LogCache* cache = nullptr);

// Maps each id to its group key: Claude ids that share a reply are one
// conversation, keyed by the smallest id of the chain. Other slugs (or a null
// slug), and fewer than two ids, map every id to itself. Never throws: an
// unreadable log gives that id no keys.
std::map<std::string, std::string> chain_groups(const Settings& settings,
                                                std::optional<std::string_view> slug,
                                                const std::vector<std::string>& ids,
                                                LogCache* cache = nullptr);

// Exposed for tests.
namespace detail {

// The Gemini conversation's messages, deduplicated by "id" (first sighting
// wins; messages without an id are all kept). Each object holds only the
// metadata fields "id", "timestamp", "model" and "tokens" that were present.
std::vector<util::Json> gemini_messages(const Settings& settings, std::string_view id,
                                        LogCache* cache = nullptr);

}  // namespace detail

}  // namespace tavrolin::logs
