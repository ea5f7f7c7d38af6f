// How the usage side treats each tool: one row per usage slug (the usage
// tool's name of a tool, "claude", or the key of a tool's own reader,
// "copilot-local"), read where a tool's figures are fetched, sliced, made
// live or filtered by surface. A slug without a row has none of these rules:
// its usage tool's answer is taken as it is.
//
// A tool's row here stands beside its catalogue row (detection/detectors/
// tools.cpp, whose ccusage slug names it); detection never includes this side.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavrolin/logs/log_readers.h"
#include "tavrolin/records/config.h"
#include "tavrolin/usage_tools/log_view.h"

namespace tavrolin::usage_tools {

// How this ccusage (measured with 20.0.20) reads a tool's dates.
struct ToolDates {
  bool utc_days = false;          // days are UTC days, not the machine's
  bool until_inclusive = false;   // --until names the last day asked for
  bool by_last_activity = false;  // picks whole conversations by their last activity
                                  // (lifetime totals); else it keeps the events of the days
};

// Which of a tool's surfaces (command line, desktop app) an entry is told by.
enum class SurfaceRule {
  None,        // one surface: every entry is the session's
  Entrypoint,  // the conversation log's "entrypoint" (Claude)
  Originator,  // the rollout's "originator" (Codex)
};

// A tool's own log reader: one record per billed reply of conversation `id`.
using RecordsReader = std::vector<logs::Record> (*)(const Settings& settings, std::string_view id, logs::LogCache* cache);
// The folders its usage tool reads, from home or the folder variable that overrides it.
using LogFolders = std::vector<std::string> (*)(const std::string& home, const std::optional<std::string>& setting);
// The view of only the logs that can answer the days from `since`, handed to the usage tool.
using ToolViewMaker = std::optional<ToolView> (*)(const Settings& settings, const std::string& since,
                                                  const EnvLookup& env);

struct UsageRules {
  std::string_view slug = {};
  usage_tools::RecordsReader records = nullptr;     // its own reader: day slices, live figures, record days
  std::string_view weights_slug = {};  // the row its slices are weighed by (usage_slice.h)
  ToolDates dates = {};                // how its usage tool reads the days asked
  ToolViewMaker tool_view = nullptr;   // a narrowed view for its usage tool, or none
  LogFolders log_folders = nullptr;    // its logs, for the fingerprint of what the tool reads
  std::string_view folder_variable = {};  // the environment variable that moves them
  bool live_delta = false;             // figures between runs from its own reader
  bool window_fingerprint = false;     // a past window is told by the files that answer it alone
  bool activity_from_logs = false;     // first and last activity from its own logs
  bool thoughts_in_total_only = false; // thought tokens counted in its total only
  bool rollout_meta = false;           // first activity and originator from its rollouts
  SurfaceRule surface = SurfaceRule::None;
};

// The row of `slug`; nothing for a slug without rules.
const UsageRules* usage_rules(std::string_view slug);

// The records of conversation `id` through the slug's own reader; nothing for
// a slug without one or a log that cannot be read to its end.
std::optional<std::vector<logs::Record>> read_records(std::string_view slug, const Settings& settings, std::string_view id,
                                                logs::LogCache* cache = nullptr);
std::span<const UsageRules> all_usage_rules();

}  // namespace tavrolin::usage_tools
