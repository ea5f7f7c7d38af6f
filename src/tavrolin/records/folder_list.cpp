/*
 * Splits a folder setting into its folders and appends further ones to it. The platform is passed
 * in as a flag that selects both the separator and the rule for absolute paths; one overload fills
 * it in from the running build. with_folders uses folder_list to learn which folders are already
 * named.
 */
#include "tavrolin/records/folder_list.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/environment.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/strings.h"

namespace tavrolin::records {

char path_list_separator(bool is_windows) { return is_windows ? ';' : ':'; }

bool is_absolute_folder(const std::string& path, bool is_windows) {
  if (!is_windows) return !path.empty() && path[0] == '/';
  auto slash = [](char c) { return c == '\\' || c == '/'; };
  // The slash is required because "C:logs" is relative to the current folder of drive C. The cast
  // keeps isalpha defined for bytes above 127.
  const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                     slash(path[2]);
  const bool share = path.size() >= 3 && slash(path[0]) && slash(path[1]) && !slash(path[2]);
  return drive || share;
}

std::vector<std::string> folder_list(const std::string& setting, bool is_windows) {
  const char sep = path_list_separator(is_windows);
  // Only the separator's presence makes a list: with ':' the text "logs" gives that one folder,
  // while "logs:" gives none, since relative entries of a list are dropped.
  if (setting.find(sep) == std::string::npos) {
    if (setting.empty()) return {};
    return {setting};
  }
  std::vector<std::string> out;
  for (const auto& part : util::split(setting, sep)) {
    std::string dir(util::trim(part));
    if (dir.empty() || !is_absolute_folder(dir, is_windows)) continue;
    if (std::find(out.begin(), out.end(), dir) != out.end()) continue;
    out.push_back(std::move(dir));
  }
  return out;
}

std::vector<std::string> folder_list(const std::string& setting) {
  return folder_list(setting, platform::is_windows());
}

std::string with_folders(const std::string& setting, const std::vector<std::string>& extra, bool is_windows) {
  std::vector<std::string> have = folder_list(setting, is_windows);
  std::string out = setting;
  // A single relative folder would be dropped from a list: it goes in as the
  // folder it resolves to now.
  if (have.size() == 1 && !is_absolute_folder(have[0], is_windows)) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(util::path_from_utf8(have[0]), ec);
    // Both change together, so extras are compared with the resolved folder. If resolving fails,
    // both keep the relative text.
    if (!ec) have[0] = out = util::path_to_utf8(abs);
  }
  for (const auto& dir : extra) {
    // Each added folder joins `have`, so a repeat within `extra` is also skipped: "/a" with extras
    // "/a", "/b", "/b" becomes "/a:/b".
    if (dir.empty() || std::find(have.begin(), have.end(), dir) != have.end()) continue;
    if (!out.empty()) out += path_list_separator(is_windows);
    out += dir;
    have.push_back(dir);
  }
  return out;
}

}  // namespace tavrolin::records
