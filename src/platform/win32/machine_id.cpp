// Read in the registry, never through a child process (a windowed agent would
// flash a console).
#include "platform/machine_id.h"

#include <windows.h>

#include <vector>

#include "tavrolin/util/strings.h"
#include "tavrolin/util/utf8.h"

namespace tavrolin::platform {

std::optional<std::string> machine_id() {
  HKEY key = nullptr;
  // KEY_WOW64_64KEY makes a 32-bit build read the 64-bit registry view instead of its redirected
  // one.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS)
    return std::nullopt;
  std::vector<wchar_t> buf(256);
  DWORD type = 0;
  // Offers 255 of the 256 units, 510 bytes; a longer value makes the query fail, which yields
  // nullopt.
  DWORD bytes = static_cast<DWORD>((buf.size() - 1) * sizeof(wchar_t));
  const LSTATUS status =
      RegQueryValueExW(key, L"MachineGuid", nullptr, &type, reinterpret_cast<LPBYTE>(buf.data()), &bytes);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  // The query has replaced bytes with the size actually stored, normally including the terminating
  // null, which the loop then strips.
  std::u16string wide(reinterpret_cast<const char16_t*>(buf.data()), bytes / sizeof(wchar_t));
  while (!wide.empty() && wide.back() == u'\0') wide.pop_back();
  const std::string value(util::trim(util::utf16_to_utf8(wide)));
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace tavrolin::platform
