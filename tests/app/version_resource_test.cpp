// The Windows executable carries the project's version and the tray icon as
// resources, for Explorer, Apps & features and the installer's shortcut.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/environment.h"
#include "tavrolin/records/build_config.h"

#ifdef _WIN32
#include <windows.h>

#include "support/wide.h"
#endif

namespace tavrolin {
namespace {

#ifdef _WIN32
// Opens the built executable as data, copies its version and icon resources into byte strings and
// searches the version bytes for the expected number and names. resource_bytes takes the resource
// numbered 1 of a type and returns an empty string when a step fails, so the test can free the
// module first and check the copies afterwards. utf16_bytes puts the expected texts into the form
// the version resource stores them in. Elsewhere than on Windows the test is skipped.
std::string resource_bytes(HMODULE module, LPCWSTR type) {
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), type);
  if (!found) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  return data ? std::string(static_cast<const char*>(data), SizeofResource(module, found)) : std::string{};
}

// A zero byte after each character gives little-endian UTF-16, for ASCII input only: "1.2" becomes
// 31 00 2E 00 32 00, with no terminator.
std::string utf16_bytes(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}
#endif

TEST(VersionResource, ProgramCarriesTheBuildVersionAndTheIcon) {
#ifndef _WIN32
  GTEST_SKIP() << "Windows resources";
#else
  const std::wstring exe = test::widen(std::string(TAVROLIN_TEST_BINARY_DIR) + "/bin/tavrolin.exe");
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  const std::string version = resource_bytes(module, MAKEINTRESOURCEW(16));  // RT_VERSION
  const std::string icon = resource_bytes(module, MAKEINTRESOURCEW(14));     // RT_GROUP_ICON
  FreeLibrary(module);
  ASSERT_FALSE(version.empty());
  EXPECT_FALSE(icon.empty());

  // VS_FIXEDFILEINFO: its signature, then the structure version, then the file version.
  const char signature[] = {'\xBD', '\x04', '\xEF', '\xFE'};
  const auto at = version.find(std::string(signature, 4));
  ASSERT_NE(at, std::string::npos);
  // The two words read below end 16 bytes after the start of the signature.
  ASSERT_LE(at + 16, version.size());
  std::uint32_t ms = 0, ls = 0;
  std::memcpy(&ms, version.data() + at + 8, 4);
  std::memcpy(&ls, version.data() + at + 12, 4);
  // Each word packs two 16-bit parts, high half first: ms 0x00010002 with ls 0x00030000 gives
  // "1.2.3". The fourth part, the low half of ls, is not compared.
  const std::string fixed = std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16);
  EXPECT_EQ(fixed, records::build_config::VERSION);
  for (const std::string key : {"ProductName", "Tavrolin", "ProductVersion", "FileVersion"}) {
    EXPECT_NE(version.find(utf16_bytes(key)), std::string::npos) << key;
  }
  EXPECT_NE(version.find(utf16_bytes(records::build_config::VERSION)), std::string::npos);
#endif
}

}  // namespace
}  // namespace tavrolin
