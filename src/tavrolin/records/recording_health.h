// Whether the engine can write its records now, for the parts that show it.
//
// Reading keeps working while writing fails (a full disk, a file-size limit,
// a database that turned read-only): without this the page would go on
// showing a day that has stopped growing as if nothing were wrong. The engine
// says why it failed and, after its next whole round, that it records again;
// the dashboard reads it. Any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tavrolin::records {

class RecordingHealth {
 public:
  static constexpr const char* WAITING_TEXT = "waiting for the database";

  // Recording stopped; `reason` is one line.
  void set_failed(std::string reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = std::move(reason);
    waiting_ = false;
  }
  // A write waits: the engine keeps walking the process table and keeps
  // what it met for when the database takes writes again.
  void set_waiting(const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = std::string(WAITING_TEXT) + ": " + reason;
    waiting_ = true;
  }
  // A round was recorded whole.
  void set_recording() {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_.reset();
    waiting_ = false;
  }
  bool waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
  }
  // Why recording stopped, or nothing while it works.
  std::optional<std::string> failure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
  }
  // Another agent's engine records, this one only shows (it holds no lock):
  // a failure of this agent's own engine no longer stands for the recording.
  void set_elsewhere(bool elsewhere) {
    std::lock_guard<std::mutex> lock(mutex_);
    elsewhere_ = elsewhere;
    if (elsewhere) {
      failure_.reset();
      waiting_ = false;
    }
  }
  bool elsewhere() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return elsewhere_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  bool waiting_ = false;
  bool elsewhere_ = false;
};

}  // namespace tavrolin::records
