#include "platform/standard_input.h"

#include <windows.h>

#include <algorithm>

namespace tavrolin::platform {

StandardInput read_standard_input(std::size_t max_bytes, std::chrono::milliseconds deadline,
                                  const std::function<bool(std::string_view)>& enough) {
  StandardInput in;
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return in;
  const DWORD type = GetFileType(h);
  if (type == FILE_TYPE_CHAR) return in;  // a console
  const bool pipe = type == FILE_TYPE_PIPE;
  const auto end = std::chrono::steady_clock::now() + deadline;
  char buf[16384];
  while (in.data.size() < max_bytes) {
    DWORD want = static_cast<DWORD>(std::min(sizeof buf, max_bytes - in.data.size()));
    if (pipe) {
      // ReadFile on a pipe would wait for the writer without a time-out: only
      // read what is already there.
      DWORD avail = 0;
      if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) {
        in.complete = GetLastError() == ERROR_BROKEN_PIPE;  // the writer closed its end
        break;
      }
      if (avail == 0) {
        if (std::chrono::steady_clock::now() >= end) break;
        Sleep(1);
        continue;
      }
      want = std::min(want, avail);
    } else if (std::chrono::steady_clock::now() >= end) {
      break;
    }
    DWORD got = 0;
    if (!ReadFile(h, buf, want, &got, nullptr)) {
      in.complete = GetLastError() == ERROR_BROKEN_PIPE;
      break;
    }
    if (got == 0) {
      in.complete = true;
      break;
    }
    in.data.append(buf, got);
    if (enough && enough(in.data)) {
      in.complete = true;
      break;
    }
  }
  return in;
}

bool write_standard_output(std::string_view text) {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  while (!text.empty()) {
    DWORD wrote = 0;
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
    if (!WriteFile(h, text.data(), n, &wrote, nullptr) || wrote == 0) return false;
    text.remove_prefix(wrote);
  }
  return true;
}

}  // namespace tavrolin::platform
