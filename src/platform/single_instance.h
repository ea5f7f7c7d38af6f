// The single-writer lock: at most one detection engine writes a database.
//
// Windows: a named mutex in the machine-wide namespace, whose existence is
// the lock (it vanishes when its last handle closes, that is when the holder
// exits); the holder never waits on it. Other systems: an advisory lock
// (flock) on a lock file in the data folder, held on a descriptor that is
// closed on exec, so the kernel releases it when the holder dies however it
// dies, and a child process never inherits it. There the lock is per data
// folder, not per machine.
#pragma once

#include <memory>
#include <string>

namespace tavrolin::platform {

// A held lock; destroying it releases the lock (the agent keeps it for the
// life of the process).
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
  // False once the lock no longer guards its place: the lock file was
  // deleted or replaced (`rm -rf` of the data folder), so that a newcomer
  // can lock the file now at the path. A mutex always guards its name.
  virtual bool still_in_place() const { return true; }
};

// Where the lock lives; each system uses the one field it understands.
struct InstanceLockPlace {
  std::string mutex_name;  // Windows, for example "Global\\ai.tavrolin.engine.lock"
  std::string lock_file;   // elsewhere: created (owner-only) when missing, never deleted
};

// Tries the lock once, without waiting. Null when another holder has it or
// it cannot be obtained (access denied, the lock file cannot be opened).
std::unique_ptr<InstanceLock> try_acquire_instance_lock(const InstanceLockPlace& place);

}  // namespace tavrolin::platform
