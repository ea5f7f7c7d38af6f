// A handle of the operating system (a file descriptor, a socket, a Windows
// HANDLE) owned by one object at a time, handed on by moving, and closed when
// its owner ends. Each system's files say in a small traits type what the
// handle is, which value means none and how it is closed; the ownership
// itself is written once, here.
#pragma once

#include <utility>

namespace tavrolin::platform {

// Traits: `Value`, `static Value none()`, `static bool valid(Value)` and
// `static void close(Value)` (called for valid values only).
template <class Traits>
class UniqueHandle {
 public:
  using Value = typename Traits::Value;

  UniqueHandle() = default;
  explicit UniqueHandle(Value value) : value_(value) {}
  UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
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
  // Gives the handle up without closing it.
  Value release() { return std::exchange(value_, Traits::none()); }

 private:
  Value value_ = Traits::none();
};

}  // namespace tavrolin::platform
