#include "platform/spool_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/capped_read.h"
#include "platform/posix/unique_fd.h"

namespace tavrolin::platform {
namespace {

// One path component: not empty, not "." or "..", no separator or NUL.
bool is_plain_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

int open_dir(const std::string& dir) { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

}  // namespace

std::optional<std::vector<std::string>> list_plain_files(const std::string& dir) {
  const int fd = open_dir(dir);
  if (fd < 0) return std::nullopt;
  // On success the stream owns fd and closedir() closes it; fd stays usable for fstatat until
  // then.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    bool regular = false;
    if (e->d_type == DT_REG) {
      regular = true;
    } else if (e->d_type == DT_UNKNOWN) {
      // Some file systems leave d_type unknown, so the entry itself is examined, without following
      // a link.
      struct stat st {};
      regular = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

SpoolContent read_plain_file(const std::string& dir, const std::string& name, std::size_t max_bytes) {
  if (!is_plain_name(name)) return {SpoolRead::Refused, {}};
  UniqueFd d(open_dir(dir));
  if (d.get() < 0) return {errno == ENOENT ? SpoolRead::Missing : SpoolRead::Failed, {}};
  // O_NONBLOCK: a pipe put there under this name must not hold the reader.
  UniqueFd f(::openat(d.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (f.get() < 0) {
    return {errno == ENOENT ? SpoolRead::Missing : errno == ELOOP ? SpoolRead::Refused : SpoolRead::Failed, {}};
  }
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return {SpoolRead::Failed, {}};
  if (!S_ISREG(st.st_mode)) return {SpoolRead::Refused, {}};
  const auto read_some = [&f](char* buffer, std::size_t room) -> std::optional<std::size_t> {
    for (;;) {
      const ssize_t n = ::read(f.get(), buffer, room);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::nullopt;
    }
  };
  return read_capped(static_cast<std::uint64_t>(st.st_size), max_bytes, read_some);
}

SpoolRemove remove_plain_file(const std::string& dir, const std::string& name) {
  if (!is_plain_name(name)) return SpoolRemove::Failed;
  UniqueFd d(open_dir(dir));
  if (d.get() < 0) return errno == ENOENT ? SpoolRemove::Missing : SpoolRemove::Failed;
  if (::unlinkat(d.get(), name.c_str(), 0) == 0) return SpoolRemove::Removed;
  return errno == ENOENT ? SpoolRemove::Missing : SpoolRemove::Failed;
}

}  // namespace tavrolin::platform
