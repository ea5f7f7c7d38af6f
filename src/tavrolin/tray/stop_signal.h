// A one-way stop flag that sleeping loops wait on, so that a stop request
// ends their pause at once instead of at its end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tavrolin::tray {

class StopSignal {
 public:
  void set() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      set_ = true;
      flag_.store(true);
    }
    cv_.notify_all();
  }
  bool is_set() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
  }
  // The same state as a flag, for loops that poll rather than wait.
  const std::atomic<bool>& flag() const { return flag_; }
  // Waits up to `seconds`; true when the signal is (or becomes) set.
  bool wait_for(double seconds) const {
    std::unique_lock<std::mutex> lock(mutex_);
    if (seconds <= 0) return set_;
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return set_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool set_ = false;
  std::atomic<bool> flag_{false};
};

}  // namespace tavrolin::tray
