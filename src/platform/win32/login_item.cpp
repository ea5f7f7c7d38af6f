// The per-user Run key under HKEY_CURRENT_USER.
#include "platform/login_item.h"

#include <windows.h>

#include <string>

#include "tavrolin/util/utf8.h"

namespace tavrolin::platform {
namespace {

// wchar_t is 16 bits on Windows, so copying unit by unit keeps surrogate pairs intact.
std::wstring widen(const std::string& utf8) {
  const std::u16string w = util::utf8_to_utf16(utf8);
  return std::wstring(w.begin(), w.end());
}

}  // namespace

bool login_items_supported() { return true; }

bool login_item_exists(const std::string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, widen(LOGIN_RUN_KEY).c_str(), 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS)
    return false;
  // Any type and any data count; only the value's presence is asked.
  const LONG rc = RegQueryValueExW(key, widen(name).c_str(), nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

// Returns nullopt if the key or value cannot be read, the type is not a string, or the data
// exceeds 64 KiB. A REG_EXPAND_SZ value comes back with its %VARIABLES% unexpanded.
std::optional<std::string> login_item_command(const std::string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, widen(LOGIN_RUN_KEY).c_str(), 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS)
    return std::nullopt;
  const std::wstring wname = widen(name);
  DWORD type = 0, bytes = 0;
  std::optional<std::string> result;
  // The first query passes no buffer and learns only type and size; the second fetches the data.
  if (RegQueryValueExW(key, wname.c_str(), nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && bytes <= 64 * 1024) {
    // Registry strings need not end in a null, and the size counts one if stored. For "abc" with
    // its null, bytes is 8: the buffer gets 5 units, the resize leaves 4, and stripping the null
    // leaves 3.
    std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = bytes;
    // If the value grew since the first query, this call fails and result stays empty.
    if (RegQueryValueExW(key, wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got) ==
        ERROR_SUCCESS) {
      data.resize(got / sizeof(wchar_t));
      while (!data.empty() && data.back() == L'\0') data.pop_back();
      result = util::utf16_to_utf8(std::u16string(data.begin(), data.end()));
    }
  }
  RegCloseKey(key);
  return result;
}

// Creates the value or replaces one of the same name; the key itself must already exist.
bool set_login_item(const std::string& name, const std::string& command) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, widen(LOGIN_RUN_KEY).c_str(), 0, KEY_SET_VALUE, &key) !=
      ERROR_SUCCESS)
    return false;
  const std::wstring data = widen(command);
  // The size is in bytes and must include the terminating null: "abc" is stored as (3 + 1) * 2 = 8
  // bytes.
  const LONG rc = RegSetValueExW(key, widen(name).c_str(), 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(data.c_str()),
                                 static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

// Nothing is reported back: a key that cannot be opened and a value that does not exist both end
// quietly.
void remove_login_item(const std::string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, widen(LOGIN_RUN_KEY).c_str(), 0, KEY_SET_VALUE, &key) !=
      ERROR_SUCCESS)
    return;
  RegDeleteValueW(key, widen(name).c_str());
  RegCloseKey(key);
}

}  // namespace tavrolin::platform
