// The user's profile folder already denies other users; what the agent
// creates under it inherits that access list.
#include "platform/file_permissions.h"

#include <filesystem>
#include <system_error>

#include "tavrolin/util/fs.h"

namespace tavrolin::platform {

void restrict_new_files_to_owner() {}

bool create_private_dirs(const std::string& dir) {
  if (dir.empty()) return false;
  const std::filesystem::path p = util::path_from_utf8(dir);
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  return std::filesystem::is_directory(p, ec);
}

bool make_dir_private(const std::string& dir) {
  std::error_code ec;
  return !dir.empty() && std::filesystem::is_directory(util::path_from_utf8(dir), ec);
}

bool make_file_private(const std::string& file) {
  std::error_code ec;
  return !file.empty() && std::filesystem::is_regular_file(util::path_from_utf8(file), ec);
}

}  // namespace tavrolin::platform
