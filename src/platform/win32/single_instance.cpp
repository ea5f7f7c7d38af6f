// The named mutex: its existence is the lock. The handle is never waited on;
// it is closed only when the lock object goes (the agent keeps it for the life
// of the process, so the mutex vanishes when the process exits).
#include "platform/single_instance.h"

#include <windows.h>

#include <string>

#include "tavrolin/util/utf8.h"

namespace tavrolin::platform {
namespace {

class MutexLock final : public InstanceLock {
 public:
  explicit MutexLock(HANDLE h) : handle_(h) {}
  ~MutexLock() override { CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<InstanceLock> try_acquire_instance_lock(const InstanceLockPlace& place) {
  const std::u16string w16 = util::utf8_to_utf16(place.mutex_name);
  const std::wstring wname(w16.begin(), w16.end());
  HANDLE h = CreateMutexW(nullptr, FALSE, wname.c_str());
  if (!h) return nullptr;  // e.g. another user's mutex: access denied
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return nullptr;
  }
  return std::make_unique<MutexLock>(h);
}

}  // namespace tavrolin::platform
