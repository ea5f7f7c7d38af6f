#include "platform/terminal_output.h"

#include <windows.h>

#include "tavrolin/util/utf8.h"

namespace tavrolin::platform {
namespace {

std::wstring widen(const std::string& s) {
  const std::u16string u = util::utf8_to_utf16(s);
  return std::wstring(u.begin(), u.end());
}

// A console gets UTF-16 (its code page may not be UTF-8); a pipe or file UTF-8.
bool write_all(HANDLE h, const std::string& text) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(h);
  DWORD written = 0;
  if (type == FILE_TYPE_CHAR) {
    const std::wstring w = widen(text);
    if (WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &written, nullptr)) return true;
  }
  if (type == FILE_TYPE_UNKNOWN) return false;
  return WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0;
}

}  // namespace

void write_output(const std::string& text) {
  if (write_all(GetStdHandle(STD_OUTPUT_HANDLE), text)) return;
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    const bool shown = write_all(console, text);
    if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
    FreeConsole();
    if (shown) return;
  }
  const std::wstring w = widen(text);
  MessageBoxW(nullptr, w.c_str(), L"Tavrolin", MB_OK | MB_SETFOREGROUND | MB_ICONINFORMATION);
}

bool output_takes_colour() {
  // Only a console of the program's own that takes escape sequences; the
  // console of a starting program is borrowed for the write alone.
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_CHAR) return false;
  DWORD mode = 0;
  if (!GetConsoleMode(h, &mode)) return false;
  return SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace tavrolin::platform
