#include "platform/spool_files.h"

#include <windows.h>

#include <algorithm>

#include "platform/capped_read.h"
#include "platform/win32/unique_win_handle.h"
#include "tavrolin/util/utf8.h"

namespace tavrolin::platform {
namespace {

std::wstring wide(const std::string& utf8) {
  const std::u16string u = util::utf8_to_utf16(utf8);
  // Unit by unit is enough here, as wchar_t holds a UTF-16 unit on Windows.
  return std::wstring(u.begin(), u.end());
}

// The UTF-8 form of a name, or nothing when it holds a lone surrogate (such a
// name would not lead back to the same file).
std::optional<std::string> narrow(const wchar_t* w) {
  std::u16string u;
  for (; *w; ++w) u.push_back(static_cast<char16_t>(*w));
  for (std::size_t i = 0; i < u.size(); ++i) {
    const char16_t c = u[i];
    // A valid pair such as D83D DE00 is stepped over as one. A high half at the end of the name,
    // or before anything but a low half, falls through to the refusal below.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return util::utf16_to_utf8(u);
}

// One path component: not empty, not "." or "..", no separator, drive or
// stream colon, and no NUL.
bool is_plain_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 4 keeps the NUL in the set; without it the string would end after the
  // colon.
  return name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

// Does no checking of its own, so a caller passing an outside name must run is_plain_name first.
// An empty dir gives the bare name, relative to the current folder.
std::wstring child(const std::string& dir, const std::string& name) {
  std::wstring p = wide(dir);
  if (!p.empty() && p.back() != L'\\' && p.back() != L'/') p.push_back(L'\\');
  return p + wide(name);
}

bool is_missing(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

}  // namespace

std::optional<std::vector<std::string>> list_plain_files(const std::string& dir) {
  WIN32_FIND_DATAW data{};
  const std::wstring pattern = child(dir, "*");
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    // An empty folder still lists "." and ".."; a failure here means no folder.
    return std::nullopt;
  }
  std::vector<std::string> names;
  do {
    const DWORD skip = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    // In a do-while loop, continue still evaluates the condition, so the search moves on to the
    // next entry.
    if (data.dwFileAttributes & skip) continue;
    if (auto n = narrow(data.cFileName)) names.push_back(std::move(*n));
  } while (FindNextFileW(h, &data));
  FindClose(h);
  return names;
}

SpoolContent read_plain_file(const std::string& dir, const std::string& name, std::size_t max_bytes) {
  if (!is_plain_name(name)) return {SpoolRead::Refused, {}};
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then refused.
  UniqueWinHandle f(CreateFileW(child(dir, name).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!f.valid()) return {is_missing(GetLastError()) ? SpoolRead::Missing : SpoolRead::Failed, {}};
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(f.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(f.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    return {SpoolRead::Refused, {}};
  }
  const std::uint64_t size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return read_capped(size, max_bytes, [&f](char* buffer, std::size_t room) -> std::optional<std::size_t> {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(room, 1u << 20));
    if (!ReadFile(f.get(), buffer, want, &n, nullptr)) return std::nullopt;
    return n;
  });
}

SpoolRemove remove_plain_file(const std::string& dir, const std::string& name) {
  if (!is_plain_name(name)) return SpoolRemove::Failed;
  if (DeleteFileW(child(dir, name).c_str())) return SpoolRemove::Removed;
  return is_missing(GetLastError()) ? SpoolRemove::Missing : SpoolRemove::Failed;
}

}  // namespace tavrolin::platform
