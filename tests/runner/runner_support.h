// Shared bits of the runner tests: the fake tool, temporary folders, and a
// ChildRunner that gives every child a set of extra variables.
#pragma once

#include "support/real_ccusage.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "platform/child_process.h"

namespace runner_test {

namespace fs = std::filesystem;

inline std::string fake_tool() {
#ifdef _WIN32
  return (fs::path(TAVROLIN_TEST_HELPER_DIR) / "fake_tool.exe").string();
#else
  return (fs::path(TAVROLIN_TEST_HELPER_DIR) / "fake_tool").string();
#endif
}

// A fresh folder under the system temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    std::ostringstream name;
    name << "tavrolin-runner-" << std::hex << rd() << rd();
    path_ = fs::temp_directory_path() / name.str();
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
};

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

using tavrolin::test::EnvRunner;

// Whether process `pid` is alive, asked of the fake tool; waits up to ~10 s
// for it to go away when `expect_gone`.
inline bool process_alive(long pid, bool expect_gone) {
  for (int i = 0; i < 200; ++i) {
    tavrolin::platform::ChildRequest req;
    req.argv = {fake_tool(), "--alive", std::to_string(pid)};
    req.timeout_seconds = 30;
    auto r = tavrolin::platform::run_child(req);
    bool is_alive = r.outcome == tavrolin::platform::ChildOutcome::Exited && r.exit_code == 0;
    if (!is_alive || !expect_gone) return is_alive;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace runner_test
