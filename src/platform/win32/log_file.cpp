/*
 * Opens a log for reading and reads it by offset, while other programs may still write, rename or
 * delete it. The open function passes only disk files that are not directories to the reader
 * class, which then owns the handle and closes it. Identity, size, write time and data come from
 * that handle rather than the path, so they keep describing the same file after a rename.
 */
#include "platform/log_file.h"

#include <windows.h>

namespace tavrolin::platform {
namespace {

// FILETIME counts 100 ns intervals since 1601-01-01.
constexpr std::int64_t kEpochDiff100ns = 116444736000000000LL;

class WinLogFile final : public LogFile {
 public:
  explicit WinLogFile(HANDLE h) : h_(h) {}
  ~WinLogFile() override { CloseHandle(h_); }

  std::optional<FileStamp> stamp() override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h_, &info)) return std::nullopt;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h_, &size)) return std::nullopt;
    FileStamp s;
    s.device = info.dwVolumeSerialNumber;
    // The index arrives as two 32-bit halves: high 1 and low 2 give 0x100000002. Widening before
    // the shift keeps the high half.
    s.file_id = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    s.size = static_cast<std::uint64_t>(size.QuadPart);
    std::int64_t t = (std::int64_t(info.ftLastWriteTime.dwHighDateTime) << 32) |
                     info.ftLastWriteTime.dwLowDateTime;
    // One second after the Unix epoch, t exceeds the constant by 10000000, and times 100 that is
    // 1000000000 ns.
    s.mtime_ns = (t - kEpochDiff100ns) * 100;
    return s;
  }

  std::optional<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t n) override {
    // The offset travels in OVERLAPPED, so a read does not depend on where an earlier one ended.
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // At most 1 GiB is asked for per call, so a caller must accept fewer bytes than n.
    DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!ReadFile(h_, buffer, want, &got, &ov)) {
      // With an OVERLAPPED offset, a read at or past the end fails with this code; it becomes 0
      // bytes, while nullopt is kept for real errors.
      if (GetLastError() == ERROR_HANDLE_EOF) return 0;
      return std::nullopt;
    }
    return static_cast<std::size_t>(got);
  }

 private:
  HANDLE h_;
};

}  // namespace

std::unique_ptr<LogFile> open_log_file(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  // Pipes and devices such as the console can be opened by name too, but have no stable size or
  // offsets.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return nullptr;
  }
  return std::make_unique<WinLogFile>(h);
}

}  // namespace tavrolin::platform
