// Read in the registry; the running distributions from wsl.exe, started
// without a console window like every child of the agent.
#include "platform/wsl_distributions.h"

#include <windows.h>

#include "platform/child_process.h"
#include "platform/environment.h"
#include "tavrolin/util/strings.h"
#include "tavrolin/util/utf8.h"

namespace tavrolin::platform {

namespace {

std::optional<std::string> text_value(HKEY key, const wchar_t* name) {
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  if (bytes > 64 * 1024) return std::nullopt;  // a name, not a document
  std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1, L'\0');
  DWORD got = static_cast<DWORD>((buf.size() - 1) * sizeof(wchar_t));
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf.data()), &got) != ERROR_SUCCESS ||
      type != REG_SZ)
    return std::nullopt;
  std::u16string wide(reinterpret_cast<const char16_t*>(buf.data()), got / sizeof(wchar_t));
  while (!wide.empty() && wide.back() == u'\0') wide.pop_back();
  std::string value(util::trim(util::utf16_to_utf8(wide)));
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::string> wsl_distributions() {
  std::vector<std::string> out;
  HKEY lxss = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Lxss", 0, KEY_READ, &lxss) !=
      ERROR_SUCCESS)
    return out;
  for (DWORD i = 0; i < 1024; ++i) {
    wchar_t name[256];
    DWORD len = 256;
    const LSTATUS status = RegEnumKeyExW(lxss, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) continue;
    HKEY sub = nullptr;
    if (RegOpenKeyExW(lxss, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    if (auto distro = text_value(sub, L"DistributionName")) out.push_back(std::move(*distro));
    RegCloseKey(sub);
  }
  RegCloseKey(lxss);
  return out;
}

std::optional<std::vector<std::string>> running_wsl_distributions(double timeout_seconds) {
  // Beside the system's other programs; the one on PATH could be anything.
  std::string system = get_env("SystemRoot").value_or("");
  if (system.empty()) return std::nullopt;
  ChildRequest request;
  request.argv = {system + "\\System32\\wsl.exe", "--list", "--running", "--quiet"};
  request.timeout_seconds = timeout_seconds;
  request.max_output_bytes = 64 * 1024;
  request.env_overrides = {{"WSL_UTF8", "1"}};  // else it writes UTF-16
  const ChildResult result = system_child_runner().run(request);
  if (result.outcome != ChildOutcome::Exited) return std::nullopt;
  std::vector<std::string> out;
  // With no distribution running it says so in a sentence and fails; a
  // sentence is no distribution's name, and the caller keeps registered names only.
  std::string text;
  for (char c : result.stdout_text)
    if (c != '\0') text += c;  // an older wsl.exe ignores WSL_UTF8
  for (const auto& line : util::split(text, '\n')) {
    std::string name(util::trim(line));
    // A byte-order mark, as written or as its bytes decoded.
    while (name.rfind("\xEF\xBB\xBF", 0) == 0 || name.rfind("\xEF\xBF\xBD", 0) == 0) name.erase(0, 3);
    if (!name.empty()) out.push_back(std::move(name));
  }
  return out;
}

}  // namespace tavrolin::platform
