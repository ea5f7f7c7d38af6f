// What a usage tool reads, told cheaply: where each tool keeps its logs, and
// a fingerprint of the files there (path, size, and an edge digest of what
// each holds, content_stamp.h) that changes whenever a file is added,
// removed, grown, shrunk or rewritten, and not when one is only touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tavrolin/records/config.h"

namespace tavrolin::usage_tools {

// The folders a ccusage slug reads, by slug; a slug not listed has folders
// the agent does not know.
using ToolRoots = std::map<std::string, std::vector<std::string>>;

// The folders ccusage reads for every slug whose usage rules name them
// (usage_rules.h), given the home folder and the environment a child of the
// agent inherits (each slug's folder variable overrides home). Empty `home`
// without the variable leaves the tool out.
ToolRoots ccusage_tool_roots(const std::string& home, const EnvLookup& env);

// Claude's: CLAUDE_CONFIG_DIR (comma-separated folders, each a config folder
// holding projects/, which is listed, or else the projects/ folder itself) or
// else ~/.config/claude/projects and ~/.claude/projects.
std::vector<std::string> claude_log_folders(const std::string& home, const std::optional<std::string>& setting);
// Codex's: CODEX_HOME or else ~/.codex, of which sessions/ and archived_sessions/.
std::vector<std::string> codex_log_folders(const std::string& home, const std::optional<std::string>& setting);

struct LogFingerprint {
  std::uint64_t digest = 0;   // order-independent sum over (path, size, modification time)
  std::uint64_t files = 0;
  bool any_since = false;     // a file modified at or after the threshold given
  bool recent = false;        // a file modified within 2 s of the reading (may change unseen)
  bool complete = true;       // every folder could be walked within the bound
  bool window_only = false;   // of the files that can answer one window, not of the whole tree
  bool operator==(const LogFingerprint& o) const {
    return digest == o.digest && files == o.files && window_only == o.window_only && complete && o.complete;
  }
};

// Walks the folders (a missing folder holds nothing); `since_unix_micros`
// sets any_since. With `listing_lags` (Windows, where a folder listing lags
// for a file its writer holds open) a file listed as written in the week
// before that is also stamped from an open handle; a file held open and
// written for longer than that without its listing moving would go unseen.
// More than `max_files` files, or a walk that fails part way, gives an
// incomplete fingerprint, which matches none.
LogFingerprint fingerprint_logs(const std::vector<std::string>& roots, std::int64_t since_unix_micros,
                                bool listing_lags, std::size_t max_files = 200000);

// The same over only the files of Claude's folders that can answer a window
// from `since_unix_micros` on (claude_window_files in log_view.h: the
// conversations with a record dated since then, all their files, and those
// sharing a reply with them, less those that begin at or after
// `until_unix_micros` and share nothing), so that a past day's answer
// outlives changes elsewhere in the tree, today's conversations among them;
// any_since tells whether there is any. A file that
// joins the set, leaves it or changes changes the fingerprint. Nothing where
// the set cannot be told (more than one of the folders exists, the one that
// does is not a projects folder, a log cannot be read, no threshold): the
// caller takes the whole tree's.
std::optional<LogFingerprint> fingerprint_claude_window(const std::vector<std::string>& roots,
                                                        std::int64_t since_unix_micros,
                                                        std::int64_t until_unix_micros, bool listing_lags);

}  // namespace tavrolin::usage_tools
