// Waiting for a condition with a generous deadline (a loaded machine promises
// no speed).
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#ifndef _WIN32
#include <csignal>
#endif

namespace tavrolin::test {

// Whether `done` held before `limit` passed.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Whether process `pid` handles SIGTERM yet (POSIX): asked to quit that way
// before, a program that has just started would be killed instead. On
// Windows the request goes to a window, and the request itself reports
// whether the window is there yet.
inline bool handles_quit_signal(long pid) {
#ifdef _WIN32
  (void)pid;
  return true;
#else
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long caught = std::strtoull(line.c_str() + 7, nullptr, 16);
    return (caught >> (SIGTERM - 1)) & 1;
  }
  return false;
#endif
}

}  // namespace tavrolin::test
