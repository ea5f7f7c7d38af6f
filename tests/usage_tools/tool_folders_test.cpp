// What ccusage is told when a log setting names several folders, and which
// folders the fingerprint of its answers walks.
#include "tavrolin/usage_tools/tool_folders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/environment.h"
#include "support/env_lookup.h"
#include "support/temp_dir.h"
#include "tavrolin/records/folder_list.h"
#include "tavrolin/util/fs.h"

namespace tavrolin::usage_tools {

using records::UsageEntry;

namespace {

namespace fs = std::filesystem;

class ToolFolders : public ::testing::Test {
 protected:
  test::TempDir dir;
  records::Settings settings;
  std::string sep = std::string(1, records::path_list_separator(platform::is_windows()));

  std::string at(std::initializer_list<const char*> parts, bool make = true) {
    fs::path p = dir.path();
    for (const char* part : parts) p /= part;
    if (make) fs::create_directories(p);
    return util::path_to_utf8(p);
  }

  void SetUp() override {
    settings.is_windows = platform::is_windows();
    settings.home = at({"home"});
  }
};

TEST_F(ToolFolders, OneFolderChangesNothing) {
  settings.claude_projects_dir = at({"home", ".claude", "projects"});
  settings.codex_sessions_dir = at({"elsewhere", "sessions"});
  settings.gemini_tmp_dir = at({"home", ".gemini", "tmp"}) + sep;  // a stray separator leaves one folder
  for (const char* slug : {"claude", "codex", "gemini", "opencode"})
    EXPECT_EQ(ccusage_folder_runs(settings, slug, test::env_of({})), std::vector<ToolEnvironment>{{}}) << slug;
  EXPECT_EQ(ccusage_tool_roots(settings, test::env_of({})), ccusage_tool_roots(settings.home, test::env_of({})));
}

TEST_F(ToolFolders, SeveralFoldersReachTheToolBesideItsOwn) {
  const std::string own = at({"home", ".claude", "projects"});
  const std::string second = at({"wsl", "home", "u", ".claude", "projects"});
  const std::string missing = at({"gone", "projects"}, false);
  const std::string comma = at({"a,b", "projects"});  // cannot be named in the tool's list
  settings.claude_projects_dir = own + sep + missing + sep + comma + sep + second;
  EXPECT_EQ(ccusage_folder_runs(settings, "claude", test::env_of({})),
            (std::vector<ToolEnvironment>{{{"CLAUDE_CONFIG_DIR", own + "," + second}}}));
  // The tool's own variable names its folders; ours join them.
  const std::string config = at({"config"});
  at({"config", "projects"});
  EXPECT_EQ(ccusage_folder_runs(settings, "claude", test::env_of({{"CLAUDE_CONFIG_DIR", config}})),
            (std::vector<ToolEnvironment>{{{"CLAUDE_CONFIG_DIR", at({"config", "projects"}) + "," + own + "," + second}}}));

  // Codex: the homes of the "sessions" folders; a folder of another name has no home to give.
  const std::string codex_home = at({"home", ".codex"});
  at({"home", ".codex", "sessions"});
  const std::string wsl_codex = at({"wsl", "home", "u", ".codex"});
  settings.codex_sessions_dir = at({"home", ".codex", "sessions"}) + sep + at({"wsl", "home", "u", ".codex", "sessions"}) +
                                sep + at({"odd", "rollouts"});
  EXPECT_EQ(ccusage_folder_runs(settings, "codex", test::env_of({})),
            (std::vector<ToolEnvironment>{{{"CODEX_HOME", codex_home + "," + wsl_codex}}}));

  // Gemini: one run per folder (its report adds up a conversation found in two folders of one run).
  const std::string gemini_own = at({"home", ".gemini", "tmp"});
  const std::string gemini_second = at({"wsl", "home", "u", ".gemini", "tmp"});
  settings.gemini_tmp_dir = gemini_own + sep + gemini_second;
  EXPECT_EQ(ccusage_folder_runs(settings, "gemini", test::env_of({})),
            (std::vector<ToolEnvironment>{{{"GEMINI_DATA_DIR", gemini_own}}, {{"GEMINI_DATA_DIR", gemini_second}}}));

  // What the answers' fingerprint walks: the tool's own folders and ours, each once.
  const ToolRoots roots = ccusage_tool_roots(settings, test::env_of({}));
  const auto& claude = roots.at("claude");
  for (const auto& d : {own, second, missing})
    EXPECT_EQ(std::count(claude.begin(), claude.end(), d), 1) << d;
  const auto& codex = roots.at("codex");
  for (const auto& d : {at({"wsl", "home", "u", ".codex", "sessions"}), at({"wsl", "home", "u", ".codex", "archived_sessions"}, false)})
    EXPECT_EQ(std::count(codex.begin(), codex.end(), d), 1) << d;
}

TEST(FirstOfEach, AConversationOfSeveralRunsIsTheFirstRunsEntry) {
  const auto entry = [](std::optional<std::string> id, std::int64_t total) {
    UsageEntry e{.id = std::move(id)};
    e.tokens.total() = total;
    return e;
  };
  UsageEntry a = entry("g-1", 10);
  UsageEntry copy = entry("g-1", 10);
  UsageEntry b = entry("g-2", 5);
  UsageEntry anonymous = entry(std::nullopt, 1);
  const records::UsageEntries merged = first_of_each({{a, anonymous}, {copy, b, anonymous}});
  EXPECT_EQ(merged, (records::UsageEntries{a, anonymous, b, anonymous}));
  EXPECT_TRUE(first_of_each({}).empty());
}

}  // namespace
}  // namespace tavrolin::usage_tools
