// The tools' log folders inside the WSL distributions of a Windows user, read
// through the subsystem's file share (\\wsl.localhost\<distro>\...), so that
// what the tools did inside a distribution counts beside what they did on
// Windows.
//
// Opening a distribution's share starts that distribution when it is stopped
// (its virtual machine boots to serve the files), and a distribution that is
// starting or wedged can keep an open waiting. So only the distributions that
// run already are looked into (the caller asks the subsystem which, without
// touching any), and each is looked into on a worker of its own with a bound:
// one that does not answer in time is skipped, and its worker is left to end
// by itself.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tavrolin/records/config.h"

namespace tavrolin::records {

// "\\wsl.localhost\<distro>\home"; nothing for a name that cannot be one
// component of a share path (empty, "." or "..", or holding \ / : * ? " < > |
// or a control character).
std::optional<std::string> wsl_home_root(const std::string& distro);
// "\\wsl.localhost\<distro>\home\<user>"; nothing when either name cannot be a
// path component (as above).
std::optional<std::string> wsl_user_home(const std::string& distro, const std::string& user);

// The log folders of one home, in the order of the settings: Claude's
// projects, Codex's sessions, Gemini's tmp, Copilot's session state.
struct HomeToolFolders {
  std::string claude_projects;
  std::string codex_sessions;
  std::string gemini_tmp;
  std::string copilot_session_state;
};
HomeToolFolders home_tool_folders(const std::string& home);

// How the homes are found: the share root of a distribution's home folder,
// the listing of a folder, and whether a folder exists. Tests point them at
// temporary folders.
struct HomeProbe {
  std::function<std::optional<std::string>(const std::string& distro)> home_root = wsl_home_root;
  std::function<std::vector<std::string>(const std::filesystem::path&)> list_dir;
  std::function<bool(const std::filesystem::path&)> is_dir;
};
// The probe of the real file system.
HomeProbe file_system_probe();

// The log folders that exist in the homes of the distributions: each
// distribution's home folder listed, each user's four folders tried, on a
// worker per distribution; a distribution whose worker has not finished
// within `timeout_seconds` is left out. Distributions in the order given,
// users in listing order.
std::vector<HomeToolFolders> wsl_tool_folders(const std::vector<std::string>& distros, const HomeProbe& probe,
                                              double timeout_seconds);

// The distributions of `registered` that `running` names (case aside), each
// once; none when `running` is unknown.
std::vector<std::string> running_registered(const std::vector<std::string>& registered,
                                            const std::optional<std::vector<std::string>>& running);

// The settings with the folders added to the log settings' lists.
Settings with_tool_folders(Settings settings, const std::vector<HomeToolFolders>& folders);

}  // namespace tavrolin::records
