// Waiting for a condition with a generous deadline (a loaded machine promises
// no speed).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tavrolin::test {

// Whether `done` held before `limit` passed.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace tavrolin::test
