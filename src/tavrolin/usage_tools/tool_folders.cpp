#include "tavrolin/usage_tools/tool_folders.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "tavrolin/records/folder_list.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/strings.h"

namespace tavrolin::usage_tools {

using records::UsageEntries;
using records::folder_list;

namespace fs = std::filesystem;

namespace {

// What a folder variable of the tool names: its "," list, trimmed.
std::vector<std::string> tool_list(const std::optional<std::string>& value) {
  std::vector<std::string> out;
  if (!value) return out;
  for (const auto& part : util::split(*value, ',')) {
    std::string dir(util::trim(part));
    if (!dir.empty()) out.push_back(std::move(dir));
  }
  return out;
}

std::string canonical_text(const std::string& dir) {
  std::error_code ec;
  auto p = fs::weakly_canonical(util::path_from_utf8(dir), ec);
  return ec ? dir : util::path_to_utf8(p);
}

// The folders that exist and can be named in a "," list, each once.
std::vector<std::string> usable(const std::vector<std::string>& dirs) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& dir : dirs) {
    if (dir.find(',') != std::string::npos || !util::is_directory(util::path_from_utf8(dir))) continue;
    if (!seen.insert(canonical_text(dir)).second) continue;
    out.push_back(dir);
  }
  return out;
}

std::string join_commas(const std::vector<std::string>& dirs) {
  std::string out;
  for (const auto& d : dirs) out += (out.empty() ? "" : ",") + d;
  return out;
}

std::string under(const std::string& base, std::initializer_list<const char*> parts) {
  fs::path p = util::path_from_utf8(base);
  for (const char* part : parts) p /= part;
  return util::path_to_utf8(p);
}

// A Codex home of ours: the parent of a "sessions" folder (the tool reads
// <home>/sessions and <home>/archived_sessions); another name is no home.
std::optional<std::string> codex_home_of(const std::string& sessions) {
  fs::path p = util::path_from_utf8(sessions);
  if (p.filename().empty()) p = p.parent_path();
  if (p.filename() != "sessions") return std::nullopt;
  return util::path_to_utf8(p.parent_path());
}

// The folders a tool reads of its own: those its variable names, else its
// default folder under home.
std::vector<std::string> listed_or_under(const std::string& home, const std::optional<std::string>& value,
                                         std::initializer_list<const char*> parts) {
  std::vector<std::string> dirs = tool_list(value);
  if (dirs.empty() && !home.empty()) dirs.push_back(under(home, parts));
  return dirs;
}

std::vector<std::string> codex_homes(const std::string& home, const std::optional<std::string>& value) {
  return listed_or_under(home, value, {".codex"});
}

std::vector<std::string> gemini_data_dirs(const std::string& home, const std::optional<std::string>& value) {
  return listed_or_under(home, value, {".gemini", "tmp"});
}

std::optional<std::string> as_named(const std::string& folder) { return folder; }

// How each tool's report is told several log folders (see tool_folders.h).
struct FolderRuns {
  const char* slug;
  std::string records::Settings::*setting;  // our log setting, which may name several folders
  const char* variable;                     // the tool's folder variable
  // The folders the tool reads of its own, from home and its variable's value.
  std::vector<std::string> (*own)(const std::string& home, const std::optional<std::string>& value);
  // A folder of the setting as the variable names it (nothing: not one it reads).
  std::optional<std::string> (*named)(const std::string& folder);
  bool run_per_folder;  // one run per folder, else one run over the "," list
};

const FolderRuns kFolderRuns[] = {
    {"claude", &records::Settings::claude_projects_dir, "CLAUDE_CONFIG_DIR", claude_log_folders, as_named, false},
    {"codex", &records::Settings::codex_sessions_dir, "CODEX_HOME", codex_homes, codex_home_of, false},
    {"gemini", &records::Settings::gemini_tmp_dir, "GEMINI_DATA_DIR", gemini_data_dirs, as_named, true},
};

}  // namespace

std::vector<ToolEnvironment> ccusage_folder_runs(const records::Settings& settings, const std::string& slug,
                                                 const records::EnvLookup& env) {
  for (const FolderRuns& rule : kFolderRuns) {
    if (slug != rule.slug) continue;
    const auto ours = folder_list(settings.*rule.setting);
    if (ours.size() < 2) return {{}};
    std::vector<std::string> dirs = rule.own(settings.home, env ? env(rule.variable) : std::nullopt);
    for (const auto& folder : ours)
      if (auto d = rule.named(folder)) dirs.push_back(*d);
    dirs = usable(dirs);
    if (dirs.empty()) return {{}};
    if (!rule.run_per_folder) return {{{rule.variable, join_commas(dirs)}}};
    std::vector<ToolEnvironment> runs;
    for (const auto& d : dirs) runs.push_back({{rule.variable, d}});
    return runs;
  }
  return {{}};
}

ToolRoots ccusage_tool_roots(const records::Settings& settings, const records::EnvLookup& env) {
  ToolRoots roots = ccusage_tool_roots(settings.home, env);
  auto add = [&](const std::string& slug, const std::vector<std::string>& dirs) {
    auto& list = roots[slug];
    std::set<std::string> seen;
    for (const auto& d : list) seen.insert(canonical_text(d));
    for (const auto& d : dirs)
      if (seen.insert(canonical_text(d)).second) list.push_back(d);
  };
  if (const auto claude = folder_list(settings.claude_projects_dir); claude.size() > 1) add("claude", claude);
  if (const auto codex = folder_list(settings.codex_sessions_dir); codex.size() > 1) {
    std::vector<std::string> dirs;
    for (const auto& s : codex) {
      dirs.push_back(s);
      if (auto h = codex_home_of(s)) dirs.push_back(under(*h, {"archived_sessions"}));
    }
    add("codex", dirs);
  }
  return roots;
}

UsageEntries first_of_each(std::vector<UsageEntries> runs) {
  if (runs.empty()) return {};
  if (runs.size() == 1) return std::move(runs.front());
  UsageEntries out;
  std::set<std::string> seen;
  for (auto& run : runs)
    for (auto& e : run)
      if (!e.id || seen.insert(*e.id).second) out.push_back(std::move(e));
  return out;
}

}  // namespace tavrolin::usage_tools
