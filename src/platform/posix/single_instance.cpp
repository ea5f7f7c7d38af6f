// An advisory lock on the lock file. flock locks belong to the open file
// description: a second open of the same file, in this process or another,
// cannot take it while the first is open. The file is left in place on
// release; deleting it would let a newcomer lock a fresh file while an old
// holder still holds the unlinked one.
#include "platform/single_instance.h"

#include <cerrno>

#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrolin::platform {
namespace {

class FileLock final : public InstanceLock {
 public:
  FileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FileLock() override { ::close(fd_); }

  bool still_in_place() const override {
    struct stat held {}, named {};
    if (::fstat(fd_, &held) != 0) return true;  // cannot tell: keep what is held
    if (::stat(path_.c_str(), &named) != 0) return errno != ENOENT && errno != ENOTDIR;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

std::unique_ptr<InstanceLock> try_acquire_instance_lock(const InstanceLockPlace& place) {
  if (place.lock_file.empty()) return nullptr;
  int fd = -1;
  do {
    fd = ::open(place.lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  int rc = -1;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FileLock>(fd, place.lock_file);
}

}  // namespace tavrolin::platform
