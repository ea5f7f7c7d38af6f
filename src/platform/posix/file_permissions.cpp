#include "platform/file_permissions.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <sys/types.h>

namespace tavrolin::platform {

void restrict_new_files_to_owner() { ::umask(077); }

bool create_private_dirs(const std::string& dir) {
  if (dir.empty()) return false;
  namespace fs = std::filesystem;
  const fs::path target(dir);
  // Each prefix in turn, so that every folder made here gets 0700 whatever
  // the umask is; mkdir of one that is there (or appeared meanwhile) is fine.
  fs::path prefix;
  for (const fs::path& part : target) {
    prefix /= part;
    if (part.empty() || part == prefix.root_path()) continue;
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0) continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) {
      ::chmod(prefix.c_str(), 0700);  // mkdir's mode passes through the umask
    } else if (errno != EEXIST) {
      return false;
    }
  }
  struct stat st {};
  return ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool make_dir_private(const std::string& dir) {
  struct stat st {};
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Group and other bits are taken away; the owner's are left as they are.
  const mode_t mode = st.st_mode & 0700;
  return (st.st_mode & 0777) == mode || ::chmod(dir.c_str(), mode) == 0;
}

bool make_file_private(const std::string& file) {
  struct stat st {};
  if (file.empty() || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Only taken away: a database its owner made read-only stays read-only
  // (and is refused at start as such), never made writable behind their back.
  const mode_t mode = st.st_mode & 0700;
  return (st.st_mode & 0777) == mode || ::chmod(file.c_str(), mode) == 0;
}

}  // namespace tavrolin::platform
