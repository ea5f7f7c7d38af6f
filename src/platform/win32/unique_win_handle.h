// A kernel object's HANDLE closed when its owner ends. Windows calls have two
// values for no handle (null, and INVALID_HANDLE_VALUE from the file calls):
// neither is closed.
#pragma once

#include <windows.h>

#include "platform/unique_handle.h"

namespace tavrolin::platform {

struct WinHandleTraits {
  using Value = HANDLE;
  static HANDLE none() { return nullptr; }
  static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { ::CloseHandle(h); }
};

using UniqueWinHandle = UniqueHandle<WinHandleTraits>;

}  // namespace tavrolin::platform
