/*
 * Gives a file a second name through link(2), which fails if that name already exists.
 */
#include "platform/hard_link.h"

#include <unistd.h>

namespace tavrolin::platform {

bool create_hard_link(const std::string& target, const std::string& link) {
  if (target.empty() || link.empty()) return false;
  return ::link(target.c_str(), link.c_str()) == 0;
}

}  // namespace tavrolin::platform
