// An advisory lock on the lock file. flock locks belong to the open file
// description: a second open of the same file, in this process or another,
// cannot take it while the first is open. The file is left in place on
// release; deleting it would let a newcomer lock a fresh file while an old
// holder still holds the unlinked one.
#include "platform/single_instance.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavrolin::platform {
namespace {

class FileLock final : public InstanceLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock() override { ::close(fd_); }

 private:
  int fd_;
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
  return std::make_unique<FileLock>(fd);
}

}  // namespace tavrolin::platform
