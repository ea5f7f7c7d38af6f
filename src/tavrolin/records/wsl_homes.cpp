/*
 * Finds which tool folders exist in the home directories of WSL distros and merges them into the
 * settings. wsl_tool_folders starts one detached worker per distro, each running probe_distro
 * through the HomeProbe callbacks and leaving its result in a shared slot, then gathers whatever
 * arrived within the time limit. with_tool_folders adds those results to the folder settings, and
 * running_registered narrows a list of registered distros to the running ones.
 */
#include "tavrolin/records/wsl_homes.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "tavrolin/records/folder_list.h"
#include "tavrolin/util/fs.h"

namespace tavrolin::records {

namespace {

// Distro and user names are joined into share paths, so each must be exactly one part: "a\b" would
// add a level and ".." would step out of the home folder. The length is counted in bytes, so 100
// characters of three bytes each are refused.
bool path_component(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (unsigned char c : name)
    if (c < 0x20 || std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  return true;
}

// Works byte by byte, so non-ASCII letters in UTF-8 are not folded as characters.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// What the workers hand back; shared with workers that outlive the wait.
struct Probes {
  // Guards `found` and `finished`, which workers may still write after the caller has stopped
  // waiting.
  std::mutex mutex;
  std::condition_variable done;
  // One slot per distro, by its index in the caller's list. An unset slot means no answer yet; an
  // empty vector means the distro answered with nothing to add.
  std::vector<std::optional<std::vector<HomeToolFolders>>> found;
  std::size_t finished = 0;
};

// Gives one element per user who has at least one of the four folders. Folders that do not exist
// stay empty strings in it, which with_tool_folders skips: a user with only .codex/sessions yields
// an element with codex_sessions alone filled.
std::vector<HomeToolFolders> probe_distro(const std::string& distro, const HomeProbe& probe) {
  std::vector<HomeToolFolders> out;
  const auto root = probe.home_root(distro);
  if (!root) return out;
  const auto root_path = util::path_from_utf8(*root);
  if (!probe.is_dir(root_path)) return out;
  for (const auto& user : probe.list_dir(root_path)) {
    if (!path_component(user)) continue;
    const std::string home = util::path_to_utf8(root_path / util::path_from_utf8(user));
    HomeToolFolders all = home_tool_folders(home), present;
    auto keep = [&](const std::string& dir, std::string& into) {
      if (probe.is_dir(util::path_from_utf8(dir))) into = dir;
    };
    keep(all.claude_projects, present.claude_projects);
    keep(all.codex_sessions, present.codex_sessions);
    keep(all.gemini_tmp, present.gemini_tmp);
    keep(all.copilot_session_state, present.copilot_session_state);
    if (!present.claude_projects.empty() || !present.codex_sessions.empty() || !present.gemini_tmp.empty() ||
        !present.copilot_session_state.empty())
      out.push_back(std::move(present));
  }
  return out;
}

}  // namespace

std::optional<std::string> wsl_home_root(const std::string& distro) {
  if (!path_component(distro)) return std::nullopt;
  return "\\\\wsl.localhost\\" + distro + "\\home";
}

std::optional<std::string> wsl_user_home(const std::string& distro, const std::string& user) {
  auto root = wsl_home_root(distro);
  if (!root || !path_component(user)) return std::nullopt;
  return *root + "\\" + user;
}

HomeToolFolders home_tool_folders(const std::string& home) {
  // The share's paths are Windows paths whatever the build: '\' between parts.
  const char sep = home.find('\\') != std::string::npos ? '\\' : '/';
  auto under = [&](std::initializer_list<const char*> parts) {
    std::string p = home;
    for (const char* part : parts) p += sep + std::string(part);
    return p;
  };
  // The values fill HomeToolFolders by position, so this order must follow the order of its
  // members.
  return {under({".claude", "projects"}), under({".codex", "sessions"}), under({".gemini", "tmp"}),
          under({".copilot", "session-state"})};
}

HomeProbe file_system_probe() {
  HomeProbe probe;
  probe.list_dir = [](const std::filesystem::path& p) { return util::list_dir(p); };
  probe.is_dir = [](const std::filesystem::path& p) { return util::is_directory(p); };
  return probe;
}

std::vector<HomeToolFolders> wsl_tool_folders(const std::vector<std::string>& distros, const HomeProbe& probe,
                                              double timeout_seconds) {
  // Shared ownership keeps the slots and the mutex alive for a worker that finishes after this
  // function has returned.
  auto probes = std::make_shared<Probes>();
  probes->found.resize(distros.size());
  for (std::size_t i = 0; i < distros.size(); ++i) {
    // Detached: a worker stuck on a share that does not answer must not hold
    // up the caller, nor the process at its end.
    std::thread([probes, i, distro = distros[i], probe] {
      std::vector<HomeToolFolders> found;
      // An exception leaving a thread's function would end the whole process. Caught here, the
      // failure still counts as an answer, so the caller does not wait out the full limit for it.
      try {
        found = probe_distro(distro, probe);
      } catch (const std::exception&) {
        found.clear();  // a share that failed while it was listed: nothing from it
      }
      // Taken only to store the result; the slow probing runs outside the lock, so distros do not
      // hold each other up.
      std::lock_guard<std::mutex> lock(probes->mutex);
      probes->found[i] = std::move(found);
      ++probes->finished;
      probes->done.notify_all();
    }).detach();
  }
  std::unique_lock<std::mutex> lock(probes->mutex);
  // A negative limit counts as zero: only answers already in are used.
  const auto bound = std::chrono::duration<double>(std::max(0.0, timeout_seconds));
  // One limit covers all distros together: with three distros and 2 seconds, the wait is about 2
  // seconds at most, not 6. An empty list satisfies the condition at once.
  probes->done.wait_for(lock, bound, [&] { return probes->finished == distros.size(); });
  std::vector<HomeToolFolders> out;
  // The lock is still held here, because late workers may be storing their slots. Results come out
  // in the order of `distros`, not in the order the workers finished.
  for (auto& f : probes->found)
    if (f) out.insert(out.end(), f->begin(), f->end());
  return out;
}

// Keeps the registered spelling and order, comparing without regard to case: registered "Ubuntu",
// "ubuntu", "Debian" with "UBUNTU" running gives just "Ubuntu". When the running list is unknown,
// nothing is returned.
std::vector<std::string> running_registered(const std::vector<std::string>& registered,
                                            const std::optional<std::vector<std::string>>& running) {
  std::vector<std::string> out;
  if (!running) return out;
  for (const auto& name : registered) {
    const bool runs = std::any_of(running->begin(), running->end(),
                                  [&](const std::string& r) { return lower(r) == lower(name); });
    const bool again = std::any_of(out.begin(), out.end(), [&](const std::string& o) { return lower(o) == lower(name); });
    if (runs && !again) out.push_back(name);
  }
  return out;
}

Settings with_tool_folders(Settings settings, const std::vector<HomeToolFolders>& folders) {
  // The member pointer picks which tool's folder to collect, so one procedure serves all four
  // settings. A setting for which nothing was found is left exactly as it was.
  auto add = [&](std::string& setting, std::string HomeToolFolders::*field) {
    std::vector<std::string> extra;
    for (const auto& f : folders)
      if (!(f.*field).empty()) extra.push_back(f.*field);
    if (!extra.empty()) setting = with_folders(setting, extra, settings.is_windows);
  };
  add(settings.claude_projects_dir, &HomeToolFolders::claude_projects);
  add(settings.codex_sessions_dir, &HomeToolFolders::codex_sessions);
  add(settings.gemini_tmp_dir, &HomeToolFolders::gemini_tmp);
  add(settings.copilot_session_state_dir, &HomeToolFolders::copilot_session_state);
  return settings;
}

}  // namespace tavrolin::records
