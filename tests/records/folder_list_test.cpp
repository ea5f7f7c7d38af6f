#include "tavrolin/records/folder_list.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/environment.h"
#include "support/temp_dir.h"
#include "tavrolin/records/wsl_homes.h"
#include "tavrolin/util/fs.h"

namespace tavrolin::records {
namespace {

using Folders = std::vector<std::string>;

TEST(FolderList, SplitsAtThePlatformsSeparatorAndSkipsBadEntries) {
  struct Case {
    std::string setting;
    bool windows;
    Folders folders;
  };
  const Case cases[] = {
      {"", false, {}},
      // One folder is taken as given, as a single folder always was.
      {"/home/u/.claude/projects", false, {"/home/u/.claude/projects"}},
      {"relative/projects", false, {"relative/projects"}},
      {"C:\\Users\\u\\.claude\\projects", true, {"C:\\Users\\u\\.claude\\projects"}},
      {"/a/projects:/b/projects", false, {"/a/projects", "/b/projects"}},
      // Empty, relative and repeated entries of a list are skipped; blanks around an entry go.
      {"/a::relative: /b :/a:", false, {"/a", "/b"}},
      {":", false, {}},
      // Windows: ';' separates, so a drive's ':' stays; shares and both slashes are absolute.
      {"C:\\a;\\\\wsl.localhost\\Ubuntu\\home\\u\\.claude\\projects;D:/b", true,
       {"C:\\a", "\\\\wsl.localhost\\Ubuntu\\home\\u\\.claude\\projects", "D:/b"}},
      {"C:\\a;relative;\\rooted;C:drive-relative;;", true, {"C:\\a"}},
      // Elsewhere a ';' is part of a folder's name.
      {"/a;b", false, {"/a;b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_list(c.setting, c.windows), c.folders) << c.setting;
}

TEST(FolderList, AddsFoldersNotNamedYet) {
  EXPECT_EQ(with_folders("/a", {"/b", "/a", ""}, false), "/a:/b");
  EXPECT_EQ(with_folders("", {"/b"}, false), "/b");
  EXPECT_EQ(with_folders("C:\\a", {"\\\\wsl.localhost\\D\\home\\u\\x"}, true), "C:\\a;\\\\wsl.localhost\\D\\home\\u\\x");
  // A single relative folder keeps meaning what it meant when the list grows.
  test::TempDir other;
  const auto grown = folder_list(with_folders("rel", {other.str()}, platform::is_windows()));
  ASSERT_EQ(grown.size(), 2u);
  EXPECT_EQ(util::path_from_utf8(grown[0]), std::filesystem::absolute("rel"));
  EXPECT_EQ(grown[1], other.str());
}

TEST(WslHomes, PathsOfDistributionsAndUsers) {
  struct Case {
    std::string distro, user;
    std::optional<std::string> home;
  };
  const Case cases[] = {
      {"Ubuntu", "marco", "\\\\wsl.localhost\\Ubuntu\\home\\marco"},
      {"Ubuntu-24.04", "a.b", "\\\\wsl.localhost\\Ubuntu-24.04\\home\\a.b"},
      {"Debian Test", "x", "\\\\wsl.localhost\\Debian Test\\home\\x"},
      // Names that would leave or bend the share path are refused.
      {"", "u", std::nullopt},
      {"..", "u", std::nullopt},
      {"a\\b", "u", std::nullopt},
      {"a/b", "u", std::nullopt},
      {"C:", "u", std::nullopt},
      {"Ubuntu", "..", std::nullopt},
      {"Ubuntu", ".", std::nullopt},
      {"Ubuntu", "u\\..\\..", std::nullopt},
      {"Ubuntu", "a*", std::nullopt},
      {"Ubuntu", std::string("a\nb"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(wsl_user_home(c.distro, c.user), c.home) << c.distro << " / " << c.user;
  EXPECT_EQ(wsl_home_root("Ubuntu"), "\\\\wsl.localhost\\Ubuntu\\home");

  const HomeToolFolders f = home_tool_folders("\\\\wsl.localhost\\Ubuntu\\home\\marco");
  EXPECT_EQ(f.claude_projects, "\\\\wsl.localhost\\Ubuntu\\home\\marco\\.claude\\projects");
  EXPECT_EQ(f.codex_sessions, "\\\\wsl.localhost\\Ubuntu\\home\\marco\\.codex\\sessions");
  EXPECT_EQ(f.gemini_tmp, "\\\\wsl.localhost\\Ubuntu\\home\\marco\\.gemini\\tmp");
  EXPECT_EQ(f.copilot_session_state, "\\\\wsl.localhost\\Ubuntu\\home\\marco\\.copilot\\session-state");

  EXPECT_EQ(running_registered({"Ubuntu", "Debian", "Arch"}, Folders{"debian", "ubuntu", "Other"}),
            (Folders{"Ubuntu", "Debian"}));
  EXPECT_TRUE(running_registered({"Ubuntu"}, std::nullopt).empty());  // unknown: none is touched
}

// The homes of two distributions that answer (each in a folder of the
// test) and of one whose share never answers: the one that answers is read,
// the other skipped once the bound is reached, its worker let go afterwards.
TEST(WslHomes, ReadsTheDistributionsThatAnswerAndSkipsTheOthers) {
  test::TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir.path() / "Ubuntu" / "home" / "marco" / ".claude" / "projects");
  fs::create_directories(dir.path() / "Ubuntu" / "home" / "marco" / ".codex" / "sessions");
  fs::create_directories(dir.path() / "Ubuntu" / "home" / "empty");  // no tool: nothing of it
  fs::create_directories(dir.path() / "Debian" / "home" / "ana" / ".gemini" / "tmp");
  fs::create_directories(dir.path() / "Debian" / "home" / "ana" / ".copilot" / "session-state");
  fs::create_directories(dir.path() / "Stuck" / "home" / "bo" / ".claude" / "projects");

  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  HomeProbe probe = file_system_probe();
  const std::string root = dir.str();
  probe.home_root = [root](const std::string& distro) -> std::optional<std::string> {
    if (distro == "Gone") return std::nullopt;
    return util::path_to_utf8(util::path_from_utf8(root) / distro / "home");
  };
  auto plain_list = probe.list_dir;
  probe.list_dir = [gate, plain_list](const fs::path& p) {
    if (p.parent_path().filename() == "Stuck") {
      std::unique_lock<std::mutex> lock(gate->m);
      gate->cv.wait(lock, [&] { return gate->open; });
    }
    return plain_list(p);
  };

  // Each try waits out its whole bound (the stuck one never finishes); where a
  // loaded machine had not listed the two small homes by then, the next try
  // gives them longer.
  std::vector<HomeToolFolders> found;
  for (double bound = 2.0; found.size() < 2 && bound <= 128.0; bound *= 4)
    found = wsl_tool_folders({"Ubuntu", "Stuck", "Gone", "Debian"}, probe, bound);
  {
    std::lock_guard<std::mutex> lock(gate->m);
    gate->open = true;
  }
  gate->cv.notify_all();

  auto at = [&](std::initializer_list<const char*> parts) {
    fs::path p = dir.path();
    for (const char* part : parts) p /= part;
    return util::path_to_utf8(p);
  };
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].claude_projects, at({"Ubuntu", "home", "marco", ".claude", "projects"}));
  EXPECT_EQ(found[0].codex_sessions, at({"Ubuntu", "home", "marco", ".codex", "sessions"}));
  EXPECT_EQ(found[0].gemini_tmp, "");
  EXPECT_EQ(found[1].gemini_tmp, at({"Debian", "home", "ana", ".gemini", "tmp"}));
  EXPECT_EQ(found[1].copilot_session_state, at({"Debian", "home", "ana", ".copilot", "session-state"}));

  Settings s;
  s.is_windows = platform::is_windows();
  s.claude_projects_dir = at({"me", ".claude", "projects"});
  s.gemini_tmp_dir = at({"me", ".gemini", "tmp"});
  const Settings grown = with_tool_folders(s, found);
  EXPECT_EQ(folder_list(grown.claude_projects_dir), (Folders{s.claude_projects_dir, found[0].claude_projects}));
  EXPECT_EQ(folder_list(grown.codex_sessions_dir), (Folders{found[0].codex_sessions}));
  EXPECT_EQ(folder_list(grown.gemini_tmp_dir), (Folders{s.gemini_tmp_dir, found[1].gemini_tmp}));
  EXPECT_EQ(with_tool_folders(s, {}).claude_projects_dir, s.claude_projects_dir);
}

}  // namespace
}  // namespace tavrolin::records
