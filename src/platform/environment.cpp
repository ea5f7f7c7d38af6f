/*
 * Climbs from the executable's folder, one parent at a time, until a folder holding "packaging"
 * turns up.
 */
#include "platform/environment.h"

#include <system_error>

#include "tavrolin/util/fs.h"

namespace tavrolin::platform {

std::string find_install_root(const std::string& exe_path) {
  if (exe_path.empty()) return {};
  namespace fs = util::fs;
  fs::path dir = util::path_from_utf8(exe_path).parent_path();
  for (int depth = 0; depth < 64 && !dir.empty(); ++depth) {
    if (util::is_directory(dir / "packaging")) return util::path_to_utf8(dir);
    const fs::path parent = dir.parent_path();
    // The root is its own parent, so the climb ends there.
    if (parent == dir) break;
    dir = parent;
  }
  return {};
}

}  // namespace tavrolin::platform
