/*
 * Tries one output after another: show_text moves on whenever write_text returns false, and ends
 * with a message box whose result is not checked.
 */
#include "platform/win32/console_text.h"

#include "tavrolin/util/utf8.h"

namespace tavrolin::platform::detail {
namespace {

std::wstring widen(const std::string& s) {
  const std::u16string u = util::utf8_to_utf16(s);
  return std::wstring(u.begin(), u.end());
}

}  // namespace

// A console gets UTF-16 (its code page may not be UTF-8); a pipe or file UTF-8.
bool write_text(HANDLE h, const std::string& text) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(h);
  DWORD written = 0;
  if (type == FILE_TYPE_CHAR) {
    const std::wstring w = widen(text);
    // A character device need not be a console: for NUL this call fails, and the UTF-8 bytes go
    // through WriteFile below.
    if (WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &written, nullptr)) return true;
  }
  if (type == FILE_TYPE_UNKNOWN) return false;
  return WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0;
}

void show_text(DWORD which, const std::string& text, const std::string& box_text, UINT icon) {
  if (write_text(GetStdHandle(which), text)) return;
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    // A failed open needs no check of its own, since write_text refuses INVALID_HANDLE_VALUE; the
    // console is then detached and the message box follows.
    const bool shown = write_text(console, text);
    if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
    FreeConsole();
    if (shown) return;
  }
  const std::wstring w = widen(box_text);
  MessageBoxW(nullptr, w.c_str(), L"Tavrolin", MB_OK | MB_SETFOREGROUND | icon);
}

}  // namespace tavrolin::platform::detail
