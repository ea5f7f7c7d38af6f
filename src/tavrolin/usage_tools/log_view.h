// Views of a tool's log tree: a temporary folder of hard links holding only
// the logs that can answer a window, handed to a usage tool in place of the
// whole tree (the tool reads hard links but not symbolic ones).
//
// WHICH FILES. A conversation active in [since, until) has a log with a
// record dated on or after `since`'s start (a timestamp that cannot be read
// counts as any date). The view holds every file of each such conversation
// (its subagent logs and other files below its folder, however old), and
// every file of each conversation that shares a reply with one already in it,
// until no more join. The dates are the records', not the files' modification
// times: a tree whose files were all freshly modified (a restored backup, a
// synced folder, a copied home) gives the view its logs' records give, and a
// log touched without a new line changes nothing (content_stamp.h). Each log
// is read whole once per process, and again only when it changes. The tool counts a reply once, keyed
// by its message id with its request id, and credits it to one of the
// conversations that hold it (a fork, a resumed conversation and a compaction
// copy earlier replies into a new file); only when every holder is in the
// view does it credit the same one as over the whole tree. A reply is told by
// the "id" and "requestId" values on any line that carries "usage": a
// superset of the tool's keys, so sharing is never missed (a false match only
// adds a conversation). Where the sharing cannot be told (the tree cannot be
// walked, a log cannot be read) there is no view: the tool reads the whole
// tree.
//
// A link keeps a log alive after the user deletes it, so no view outlives its
// run: LogView removes its folder when it goes, and making a view first
// sweeps every view of the folder that is not in use by this process (what an
// earlier process left, or one whose removal failed).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tavrolin/records/config.h"
#include "tavrolin/util/time.h"

namespace tavrolin::usage_tools {

// One folder of hard links, removed with everything in it when the object goes.
class LogView {
 public:
  // A view under `views_dir` whose folder `subdir` holds a link to each of
  // `files` (paths below `tree`, '/'-separated) at the same place. Nothing
  // when a folder or a link cannot be made (another file system, an error):
  // what was made is removed again.
  static std::optional<LogView> make(const std::string& views_dir, const std::string& tree,
                                     const std::string& subdir, const std::vector<std::string>& files);
  LogView(LogView&& other) noexcept;
  LogView& operator=(LogView&& other) noexcept;
  LogView(const LogView&) = delete;
  LogView& operator=(const LogView&) = delete;
  ~LogView();

  // The view's folder (UTF-8).
  const std::string& root() const { return root_; }

 private:
  explicit LogView(std::string root) : root_(std::move(root)) {}
  void remove();
  std::string root_;
};

// Removes every view left in `views_dir` (by a process that ended without
// removing its own). Only views are ever put there.
void sweep_log_views(const std::string& views_dir);

// The folder of views in the data folder.
std::string log_views_dir(const Settings& settings);

// The files below a Claude projects folder that answer every conversation
// with a record dated at or after `since` (see WHICH FILES), '/'-separated
// and sorted; nothing when the sharing cannot be told.
std::optional<std::vector<std::string>> claude_view_files(const std::string& projects_dir, util::Micros since);

// Every file below a Claude projects folder as one walk found it, marked
// where claude_view_files would choose it; nothing when the sharing cannot
// be told. Given the window's end, the files of a conversation of the view
// whose timestamps all lie at or after it and that shares no reply with
// another of the view are not marked as answering: the tool places it after
// the window. The files marked as answering are all that can answer the
// window: while none of them changes and no other joins them, neither does
// the tool's answer.
struct WindowFile {
  std::string relative;  // '/'-separated
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified;
  bool in_view = false;
  bool answers = false;
};
std::optional<std::vector<WindowFile>> claude_window_files(const std::string& projects_dir, util::Micros since,
                                                          std::optional<util::Micros> until = std::nullopt);

// The files below a Codex home (its "sessions" and "archived_sessions"
// folders, paths from the home, '/'-separated, sorted) whose events reach
// `since` or later (a file other than a rollout: modified since then): the
// tool keeps the events of the days asked, and each rollout is one
// conversation. Nothing when a rollout of the tree names another
// conversation (a fork or a subagent thread: the tool weighs its turns
// against the other's), or the tree cannot be read.
std::optional<std::vector<std::string>> codex_view_files(const std::string& codex_home, util::Micros since);

// The files of claude_view_files in batches for one run each: whole
// conversations, every conversation that shares a reply with one of a batch
// in the same batch (so the tool credits each reply as over the whole tree),
// at most `max_bytes` of files a batch unless one such group alone is
// larger. Nothing when the sharing cannot be told.
std::optional<std::vector<std::vector<std::string>>> claude_view_batches(const std::string& projects_dir,
                                                                       util::Micros since, std::uint64_t max_bytes);

// Logs read whole to tell their replies and dates since the process began.
std::uint64_t log_view_scans();

// The environment variable and value that point ccusage's Claude report at a
// view of settings.claude_projects_dir for the local days from `since`, with
// the view that must live until the run ends; nothing when the tool is to
// read the whole tree: its folder setting is already given (the tool reads
// what it names), the tool would read a second Claude folder besides this
// one, the tree cannot be told (above), or a link cannot be made.
struct ToolView {
  LogView view;
  std::string variable;
  std::string value;
};
std::optional<ToolView> claude_tool_view(const Settings& settings, const std::string& since,
                                         const EnvLookup& env);
// Whether a view of settings.claude_projects_dir can stand in for what
// ccusage's Claude report reads (the conditions above).
bool claude_view_allowed(const Settings& settings, const EnvLookup& env);
// A view of the given files of settings.claude_projects_dir for that report;
// nothing when a link cannot be made.
std::optional<ToolView> claude_files_view(const Settings& settings, const std::vector<std::string>& files);
// The same for ccusage's Codex report over .codex under home (CODEX_HOME),
// when settings.codex_sessions_dir is its "sessions" folder.
std::optional<ToolView> codex_tool_view(const Settings& settings, const std::string& since,
                                        const EnvLookup& env);

}  // namespace tavrolin::usage_tools
