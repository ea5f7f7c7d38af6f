/*
 * Reads the process's environment and program path through Win32 and shows an error box,
 * converting between UTF-8 outside and UTF-16 inside.
 */
#include "platform/environment.h"

#include <windows.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "tavrolin/util/utf8.h"

namespace tavrolin::platform {
namespace {
std::string narrow(const wchar_t* w, std::size_t n) {
  return util::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(w), n));
}
std::wstring widen(const std::string& s) {
  const std::u16string u = util::utf8_to_utf16(s);
  return std::wstring(u.begin(), u.end());
}
}  // namespace

std::optional<std::string> get_env(const std::string& name) {
  const std::wstring wname = widen(name);
  // GetEnvironmentVariableW sees the process block, which _wputenv also updates.
  SetLastError(0);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  // Zero alone is ambiguous, so the last error decides: a missing variable gives nullopt, other
  // causes an empty string.
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::vector<wchar_t> buf(n + 1);
  n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
  // A successful call returns the length without the NUL, a short buffer the size needed: the
  // variable grew between the two calls.
  if (n >= buf.size()) return std::nullopt;
  return narrow(buf.data(), n);
}

std::string home_dir() { return get_env("USERPROFILE").value_or(""); }

std::string executable_path() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (int i = 0; i < 8; ++i) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A cut path returns the full buffer size, so only a smaller n is whole. Eight tries double
    // 260 up to 33280.
    if (n < buf.size()) return narrow(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
  return {};
}

void show_startup_error(const std::string& message) {
  const std::wstring text = widen(message);
  MessageBoxW(nullptr, text.c_str(), L"Tavrolin", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

bool is_windows() { return true; }

}  // namespace tavrolin::platform
