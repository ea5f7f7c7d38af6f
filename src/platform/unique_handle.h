// A handle of the operating system (a file descriptor, a Windows HANDLE)
// owned by one object and closed when that object ends. Each system's files
// say in a small traits type what the handle is, which value means none and
// how it is closed; the ownership itself is written once, here.
#pragma once

namespace tavrolin::platform {

// Traits: `Value`, `static Value none()`, `static bool valid(Value)` and
// `static void close(Value)` (called for valid values only).
template <class Traits>
class UniqueHandle {
 public:
  using Value = typename Traits::Value;

  UniqueHandle() = default;
  explicit UniqueHandle(Value value) : value_(value) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  Value get() const { return value_; }
  bool valid() const { return Traits::valid(value_); }
  explicit operator bool() const { return valid(); }
  // Closes the handle held, and holds `value` instead.
  void reset(Value value = Traits::none()) {
    if (valid()) Traits::close(value_);
    value_ = value;
  }

 private:
  Value value_ = Traits::none();
};

}  // namespace tavrolin::platform
