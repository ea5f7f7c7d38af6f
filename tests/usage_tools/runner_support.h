// Shared bits of the runner tests: the fake tool, small file helpers, and
// (from support/real_ccusage.h) a ChildRunner that gives every child a set of
// extra variables.
#pragma once

#include "support/real_ccusage.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "platform/environment.h"
#include "support/temp_dir.h"

namespace tavrolin::test {

namespace fs = std::filesystem;

inline std::string fake_tool() {
  return (fs::path(TAVROLIN_TEST_HELPER_DIR) / (platform::is_windows() ? "fake_tool.exe" : "fake_tool")).string();
}

inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Whether process `pid` is alive, asked of the fake tool; waits up to ~10 s
// for it to go away when `expect_gone`.
inline bool process_alive(long pid, bool expect_gone) {
  for (int i = 0; i < 200; ++i) {
    platform::ChildRequest req;
    req.argv = {fake_tool(), "--alive", std::to_string(pid)};
    req.timeout_seconds = 30;
    auto r = platform::run_child(req);
    bool is_alive = r.outcome == platform::ChildOutcome::Exited && r.exit_code == 0;
    if (!is_alive || !expect_gone) return is_alive;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace tavrolin::test
