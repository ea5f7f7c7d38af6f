// Without a machine-wide named mutex the lock is always granted.
#include "platform/single_instance.h"

namespace tavrolin::platform {
namespace {
class GrantedLock final : public InstanceLock {};
}  // namespace

std::unique_ptr<InstanceLock> try_acquire_instance_lock(const std::string&) {
  return std::make_unique<GrantedLock>();
}

}  // namespace tavrolin::platform
