// Read-only access to a file that another process may be appending to, with
// its identity, size and modification time taken from the open handle (on
// Windows the directory's metadata lags for a file held open by its writer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace tavrolin::platform {

struct FileStamp {
  std::uint64_t device = 0;  // volume (device number or volume serial)
  std::uint64_t file_id = 0;  // inode or file index
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;  // last write, nanoseconds since the Unix epoch
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

class LogFile {
 public:
  virtual ~LogFile() = default;
  // Identity, size and modification time of the open file; nothing on failure.
  virtual std::optional<FileStamp> stamp() = 0;
  // Reads up to `n` bytes at `offset`; the count read (0 at the end), or
  // nothing on a read error.
  virtual std::optional<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t n) = 0;
};

// Opens a file for reading, sharing it with writers (and, on Windows, with
// renames and deletes). Null when it cannot be opened or is not a regular file.
std::unique_ptr<LogFile> open_log_file(const std::filesystem::path& path);

}  // namespace tavrolin::platform
