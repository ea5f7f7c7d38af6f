// A file descriptor closed when its owner ends.
#pragma once

#include <unistd.h>

#include "platform/unique_handle.h"

namespace tavrolin::platform {

struct FdTraits {
  using Value = int;
  static int none() { return -1; }
  static bool valid(int fd) { return fd >= 0; }
  static void close(int fd) { ::close(fd); }
};

using UniqueFd = UniqueHandle<FdTraits>;

}  // namespace tavrolin::platform
