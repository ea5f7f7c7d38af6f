/*
 * Shows a text on standard output, else on the parent's console, else in a message box. The
 * console is attached at most once and kept for later calls.
 */
#include "platform/user_output.h"

#include <windows.h>

#include "tavrolin/util/utf8.h"

namespace tavrolin::platform {
namespace {

std::wstring widen(const std::string& s) {
  const std::u16string u = util::utf8_to_utf16(s);
  return std::wstring(u.begin(), u.end());
}

bool write_handle(HANDLE h, const std::string& line) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  // Succeeds only for a console, so it separates consoles from files and pipes.
  if (GetConsoleMode(h, &mode)) {
    const std::wstring wide = widen(line);
    DWORD wrote = 0;
    return WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &wrote, nullptr) != FALSE;
  }
  DWORD wrote = 0;
  return WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr) != FALSE &&
         wrote == line.size();
}

}  // namespace

void tell_user(const std::string& text) {
  const std::string line = text + "\r\n";
  if (write_handle(GetStdHandle(STD_OUTPUT_HANDLE), line)) return;
  // Static, because attaching again while attached would fail.
  static const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != FALSE;
  if (attached) {
    // Read access is needed for the GetConsoleMode test in write_handle.
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    const bool ok = write_handle(out, line);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (ok) return;
  }
  MessageBoxW(nullptr, widen(text).c_str(), L"Tavrolin", MB_OK | MB_SETFOREGROUND);
}

}  // namespace tavrolin::platform
