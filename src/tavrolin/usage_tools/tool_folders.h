// Several log folders per tool, as the usage tool is told them. Where a log
// setting names several folders (folder_list.h), every run of the tool's
// report reads them all beside the folders it reads of its own (its own
// folder variable, or its defaults under home):
// - Claude: one run, CLAUDE_CONFIG_DIR = the folders joined by ",". The tool
//   keys replies across folders, so a conversation copied into two of them
//   counts once.
// - Codex: one run, CODEX_HOME = the homes (the parents of "sessions"
//   folders) joined by ","; the tool reads each rollout path once.
// - Gemini: one run per folder (GEMINI_DATA_DIR), the answers merged by
//   conversation, the first folder's entry kept: given the folders in one run
//   the tool adds up a conversation present in two of them.
// A setting of one folder changes nothing: the tool reads what it always read.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tavrolin/records/config.h"
#include "tavrolin/records/usage_entry.h"
#include "tavrolin/usage_tools/log_fingerprint.h"

namespace tavrolin::usage_tools {

using ToolEnvironment = std::map<std::string, std::string>;

// The environment of each run of `slug`'s report: one empty environment for
// a slug whose setting names one folder (or a slug without such a setting),
// else as above. Folders that do not exist, or whose path holds a "," (the
// tool's own separator), are left out; when none is left, one run as today.
std::vector<ToolEnvironment> ccusage_folder_runs(const records::Settings& settings, const std::string& slug,
                                                 const records::EnvLookup& env);

// The folders each slug's runs read, for the fingerprint of what they read:
// ccusage_tool_roots(settings.home, env) with the folders of the settings'
// lists added.
ToolRoots ccusage_tool_roots(const records::Settings& settings, const records::EnvLookup& env);

// The entries of several runs, each conversation once: the first run's entry
// of an id is kept (a later run read a copy). Entries without an id are kept.
records::UsageEntries first_of_each(std::vector<records::UsageEntries> runs);

}  // namespace tavrolin::usage_tools
