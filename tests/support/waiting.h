// Waiting in tests for something to happen: poll until it has, within a
// deadline that a loaded machine (suites run in parallel, under Wine) keeps
// easily. A test waits for the event itself, never for a guessed duration.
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

inline constexpr double kEventDeadlineSeconds = 120;

// Whether `done` became true before `seconds` passed.
inline bool wait_for(const std::function<bool()>& done, double seconds = kEventDeadlineSeconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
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
