/*
 * Gives an existing file a second name; CreateHardLinkW wants the new name first, the reverse of
 * this function's parameters.
 */
#include "platform/hard_link.h"

#include <windows.h>

#include "tavrolin/util/fs.h"

namespace tavrolin::platform {

bool create_hard_link(const std::string& target, const std::string& link) {
  if (target.empty() || link.empty()) return false;
  const std::wstring from = util::path_from_utf8(target).wstring();
  const std::wstring to = util::path_from_utf8(link).wstring();
  return ::CreateHardLinkW(to.c_str(), from.c_str(), nullptr) != 0;
}

}  // namespace tavrolin::platform
