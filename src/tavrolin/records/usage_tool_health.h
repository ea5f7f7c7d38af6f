// Whether the usage tools can run in this process, for the parts that show
// figures: a cost that cannot be had must not look like $0.00.
//
// The runner of the usage tools says, per package, that it could not start
// one (neither its native program nor Node.js with its package) or that a
// run started; the tray and the day document read it. Any thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tavrolin::records {

class UsageToolHealth {
 public:
  // `package` could not be started; `reason` is one line.
  void set_cannot_start(const std::string& package, std::string reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    problems_[package] = std::move(reason);
  }
  // A run of `package` started (whatever it then answered).
  void set_started(const std::string& package) {
    std::lock_guard<std::mutex> lock(mutex_);
    problems_.erase(package);
  }
  // "ccusage cannot start: <reason>" for the first package that cannot, or
  // nothing while every one tried lately could.
  std::optional<std::string> problem() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (problems_.empty()) return std::nullopt;
    const auto& [package, reason] = *problems_.begin();
    return package + " cannot start: " + reason;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> problems_;
};

// The process's one record of it.
inline UsageToolHealth& usage_tool_health() {
  static UsageToolHealth health;
  return health;
}

}  // namespace tavrolin::records
