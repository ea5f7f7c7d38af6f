// ShellExecuteW "open" hands the address to the default browser.
#include "platform/open_url.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdint>

#include "tavrolin/util/utf8.h"

namespace tavrolin::platform {

bool open_url(const std::string& url) {
  if (!is_openable_url(url)) return false;
  const std::u16string w16 = util::utf8_to_utf16(url);
  const std::wstring w(w16.begin(), w16.end());
  HINSTANCE rc = ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // Values above 32 mean success.
  return reinterpret_cast<std::intptr_t>(rc) > 32;
}

}  // namespace tavrolin::platform
