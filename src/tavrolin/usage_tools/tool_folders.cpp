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

}  // namespace

std::vector<ToolEnvironment> ccusage_folder_runs(const records::Settings& settings, const std::string& slug,
                                                 const records::EnvLookup& env) {
  auto lookup = [&](const char* name) { return env ? env(name) : std::nullopt; };
  const std::string& home = settings.home;
  if (slug == "claude") {
    const auto ours = folder_list(settings.claude_projects_dir);
    if (ours.size() < 2) return {{}};
    std::vector<std::string> dirs = claude_log_folders(home, lookup("CLAUDE_CONFIG_DIR"));
    dirs.insert(dirs.end(), ours.begin(), ours.end());
    dirs = usable(dirs);
    if (dirs.empty()) return {{}};
    return {{{"CLAUDE_CONFIG_DIR", join_commas(dirs)}}};
  }
  if (slug == "codex") {
    const auto ours = folder_list(settings.codex_sessions_dir);
    if (ours.size() < 2) return {{}};
    std::vector<std::string> homes = tool_list(lookup("CODEX_HOME"));
    if (homes.empty() && !home.empty()) homes.push_back(under(home, {".codex"}));
    for (const auto& s : ours)
      if (auto h = codex_home_of(s)) homes.push_back(*h);
    homes = usable(homes);
    if (homes.empty()) return {{}};
    return {{{"CODEX_HOME", join_commas(homes)}}};
  }
  if (slug == "gemini") {
    const auto ours = folder_list(settings.gemini_tmp_dir);
    if (ours.size() < 2) return {{}};
    std::vector<std::string> dirs = tool_list(lookup("GEMINI_DATA_DIR"));
    if (dirs.empty() && !home.empty()) dirs.push_back(under(home, {".gemini", "tmp"}));
    dirs.insert(dirs.end(), ours.begin(), ours.end());
    dirs = usable(dirs);
    if (dirs.empty()) return {{}};
    std::vector<ToolEnvironment> runs;
    for (const auto& d : dirs) runs.push_back({{"GEMINI_DATA_DIR", d}});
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
