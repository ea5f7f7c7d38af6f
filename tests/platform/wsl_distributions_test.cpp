// The WSL distributions from the user's registry. Under Wine the test writes
// Lxss keys of its own into the test's registry, then finds the homes of
// the distributions through a probe that points them at folders of the test
// (one distribution's folder missing: it does not answer and is skipped).
#include "platform/wsl_distributions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_dir.h"
#include "tavrolin/records/wsl_homes.h"
#include "tavrolin/util/fs.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tavrolin {
namespace {

#ifdef _WIN32

const wchar_t* const kLxss = L"Software\\Microsoft\\Windows\\CurrentVersion\\Lxss";
const wchar_t* const kKeys[] = {L"{6c0a3b52-0000-4000-8000-7461766c6e01}", L"{6c0a3b52-0000-4000-8000-7461766c6e02}",
                                L"{6c0a3b52-0000-4000-8000-7461766c6e03}"};

// The test's own Lxss subkeys, removed again however the test ends.
class LxssKeys {
 public:
  LxssKeys() {
    const wchar_t* names[] = {L"Tavrolin-Test-Ubuntu", L"Tavrolin-Test-Stopped", nullptr};
    for (int i = 0; i < 3; ++i) {
      HKEY key = nullptr;
      const std::wstring path = std::wstring(kLxss) + L"\\" + kKeys[i];
      if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
          ERROR_SUCCESS)
        continue;
      DWORD version = 2;
      RegSetValueExW(key, L"Version", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&version), sizeof version);
      if (names[i])
        RegSetValueExW(key, L"DistributionName", 0, REG_SZ, reinterpret_cast<const BYTE*>(names[i]),
                       static_cast<DWORD>((wcslen(names[i]) + 1) * sizeof(wchar_t)));
      RegCloseKey(key);
    }
  }
  ~LxssKeys() {
    for (const wchar_t* k : kKeys) RegDeleteKeyW(HKEY_CURRENT_USER, (std::wstring(kLxss) + L"\\" + k).c_str());
  }
};

TEST(WslDistributions, ListedFromTheUsersLxssKeyAndTheUnreachableSkipped) {
  LxssKeys keys;
  const auto names = platform::wsl_distributions();
  auto has = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  EXPECT_TRUE(has("Tavrolin-Test-Ubuntu"));
  EXPECT_TRUE(has("Tavrolin-Test-Stopped"));
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.empty(); }), 0);

  test::TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir.path() / "Tavrolin-Test-Ubuntu" / "home" / "marco" / ".claude" / "projects");
  records::HomeProbe probe = records::file_system_probe();
  const fs::path root = dir.path();
  probe.home_root = [root](const std::string& distro) -> std::optional<std::string> {
    return util::path_to_utf8(root / util::path_from_utf8(distro) / "home");
  };
  std::vector<std::string> ours;
  for (const auto& n : names)
    if (n.rfind("Tavrolin-Test-", 0) == 0) ours.push_back(n);
  const auto found = records::wsl_tool_folders(ours, probe, 30.0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].claude_projects,
            util::path_to_utf8(root / "Tavrolin-Test-Ubuntu" / "home" / "marco" / ".claude" / "projects"));
}

TEST(WslDistributions, OnlyRunningDistributionsAreLookedInto) {
  LxssKeys keys;
  // These exist only in the registry and never run (Wine has no wsl.exe at
  // all): none of them is looked into.
  const auto chosen = records::running_registered(platform::wsl_distributions(), platform::running_wsl_distributions(30.0));
  for (const auto& n : chosen) EXPECT_NE(n.rfind("Tavrolin-Test-", 0), 0u) << n;
}

#else

TEST(WslDistributions, NoneOutsideWindows) {
  EXPECT_TRUE(platform::wsl_distributions().empty());
  EXPECT_EQ(platform::running_wsl_distributions(1.0), std::vector<std::string>{});
}

#endif

}  // namespace
}  // namespace tavrolin
