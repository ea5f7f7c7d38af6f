// The machine-wide single-writer lock: at most one detection engine per
// machine. On Windows it is a named mutex whose existence is the lock (it
// vanishes when its last handle closes, that is when the holder exits); the
// holder never waits on it. Elsewhere the lock is always granted.
#pragma once

#include <memory>
#include <string>

namespace tavrolin::platform {

// A held lock; destroying it releases the lock (the agent keeps it for the
// life of the process).
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};

// Tries the lock `name` once (for example "Global\\ai.tavrolin.engine.lock").
// Null when another holder has it or it cannot be obtained (access denied).
std::unique_ptr<InstanceLock> try_acquire_instance_lock(const std::string& name);

}  // namespace tavrolin::platform
