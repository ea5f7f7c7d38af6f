// The browser spool detector: AI tools used in a browser tab have no process
// of their own, so the browser extension reports each tab's session, with its
// usage, and its native-messaging host writes every report into a spool
// folder as one JSON file. Each engine tick drains that folder into the same
// session events the process detectors emit.
//
// A tab has no pid: its synthetic pid is derived from the extension's per-tab
// session id (external id), so its start and end pair in the aggregator like
// a process's. Its usage is the extension's own: usage updates of an open tab
// are handed to the engine (drain_usage_updates) and the final figures come
// with the end event (usage_from_metadata), never from the usage tools.
//
// The spool is another program's output: only regular files directly in the
// folder whose names end in ".json" are read, never through a link, with a
// size cap; every file read is deleted, malformed ones included; only the
// fields of a report listed below are kept, each type-checked and bounded.
// A file that cannot be deleted (for a reason other than being gone already)
// is remembered by name and not read again while it stays in the folder;
// after a restart of the agent it is read once more.
//
// Threads: everything runs on the engine's loop thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/spool_files.h"
#include "tavrolin/detection/detectors/base.h"
#include "tavrolin/records/store_columns.h"

namespace tavrolin::detection::detectors {

// The usage figures a report may carry, under the session row's column names.
inline constexpr auto& USAGE_KEYS = records::BROWSER_USAGE_KEYS;

// Files larger than this are not read (a report is a few hundred bytes).
inline constexpr std::size_t MAX_SPOOL_FILE_BYTES = 64 * 1024;
// Files read by one emit: a backlog is drained over several ticks, oldest
// first, so that a full spool holds no tick up for long (a 10,000-file
// backlog drains in 100 ticks; bench/browser_spool.cpp measures one tick).
inline constexpr std::size_t MAX_SPOOL_FILES_PER_TICK = 100;
// The adapter registry is read up to this size.
inline constexpr std::size_t MAX_REGISTRY_BYTES = 1024 * 1024;

// Length bounds, in bytes, of the text fields; a longer value counts as absent.
inline constexpr std::size_t MAX_TOOL_NAME_BYTES = 64;
inline constexpr std::size_t MAX_EXTERNAL_ID_BYTES = 128;
inline constexpr std::size_t MAX_HOST_BYTES = 253;
inline constexpr std::size_t MAX_BROWSER_BYTES = 64;
inline constexpr std::size_t MAX_TIER_BYTES = 64;
inline constexpr std::size_t MAX_MODELS_BYTES = 512;
inline constexpr std::size_t MAX_TIMESTAMP_BYTES = 64;

// The tool names of the adapter registry at `adapters_path`: the non-empty
// `tool` texts of the object elements of its `adapters` list. Empty when the
// file is missing, unreadable, too large or malformed.
std::set<std::string, std::less<>> load_known_tools(const std::string& adapters_path);

// The lowest 31 bits of the first four bytes (big-endian) of the SHA-1
// digest of the external id's UTF-8 bytes: the same tab gives the same pid on
// every run.
Pid synthetic_pid(std::string_view external_id);

// What a browser row's close writes onto it: status "browser", source
// "extension", each usage figure and the tier that is present, not null and
// of its column's type (others are left out).
util::Json usage_from_metadata(const util::Json& metadata);

// The file operations the detector uses (the platform's by default).
struct SpoolAccess {
  std::function<std::optional<std::vector<std::string>>(const std::string& dir)> list;
  std::function<platform::SpoolContent(const std::string& dir, const std::string& name, std::size_t max_bytes)> read;
  std::function<platform::SpoolRemove(const std::string& dir, const std::string& name)> remove;

  static SpoolAccess platform_files();
};

class BrowserDetector : public BaseDetector {
 public:
  BrowserDetector(std::string spool_dir, std::string adapters_path, SpoolAccess files = SpoolAccess::platform_files());

  // Loads the registry (once: a change needs a restart) and creates the spool
  // folder with its parents.
  void start() override;
  void stop() override;
  // Started, the spool folder exists and the registry named at least one tool.
  bool health() const override;
  // Drains up to MAX_SPOOL_FILES_PER_TICK files in ascending name order
  // (plain text comparison). The snapshot is not used.
  std::vector<records::Event> emit(const Snapshot& snapshot) override;
  // The usage updates read since the last call, in arrival order.
  UsageUpdates drain_usage_updates() override;

  const std::string& spool_dir() const { return spool_dir_; }
  const std::set<std::string, std::less<>>& known_tools() const { return known_tools_; }
  // Names not read again while they stay in the folder: files that could not
  // be deleted, and entries that turned out not to be plain files.
  const std::set<std::string>& passed_over() const { return passed_over_; }

 private:
  std::optional<records::Event> convert(const util::Json& report);

  std::string spool_dir_;
  std::string adapters_path_;
  SpoolAccess files_;
  std::set<std::string, std::less<>> known_tools_;
  bool started_ = false;
  UsageUpdates pending_;
  std::set<std::string> passed_over_;
};

namespace detail {
// A bare host name from a report's `host`: a scheme, user information, port,
// path, query or fragment is cut away; nothing when what remains is not a
// host name (dot-separated labels of ASCII letters, digits and "-").
std::optional<std::string> bare_host(std::string_view value);
}  // namespace detail

}  // namespace tavrolin::detection::detectors
