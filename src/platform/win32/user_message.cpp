#include "platform/user_message.h"

#include <windows.h>

#include "tavrolin/util/utf8.h"

namespace tavrolin::platform {
namespace {

std::wstring widen(const std::string& s) {
  const std::u16string u = util::utf8_to_utf16(s);
  return std::wstring(u.begin(), u.end());
}

// A console gets UTF-16 (its code page may not be UTF-8); a pipe or file UTF-8.
bool write_line(HANDLE h, const std::string& line) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(h);
  DWORD written = 0;
  if (type == FILE_TYPE_CHAR) {
    const std::wstring w = widen(line);
    if (WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &written, nullptr)) return true;
  }
  if (type == FILE_TYPE_UNKNOWN) return false;
  return WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) != 0;
}

}  // namespace

void tell_user(const std::string& text, bool is_error) {
  const std::string line = text + "\r\n";
  if (write_line(GetStdHandle(is_error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), line)) return;
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    const bool shown = write_line(console, line);
    if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
    FreeConsole();
    if (shown) return;
  }
  const std::wstring w = widen(text);
  MessageBoxW(nullptr, w.c_str(), L"Tavrolin", MB_OK | MB_SETFOREGROUND | (is_error ? MB_ICONERROR : MB_ICONINFORMATION));
}

void tell_standard_error(const std::string& text) { write_line(GetStdHandle(STD_ERROR_HANDLE), text + "\r\n"); }

}  // namespace tavrolin::platform
