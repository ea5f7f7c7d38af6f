// A fresh folder under the system's temporary folder, removed with the object.
#pragma once

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "tavrolin/util/fs.h"

namespace tavrolin::test {

class TempDir {
 public:
  TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
      path_ = base / ("tavrolin-test-" + std::to_string(rd()) + "-" + std::to_string(rd()) + "-" +
                      std::to_string(counter++));
      std::error_code ec;
      if (std::filesystem::create_directories(path_, ec)) break;
    }
  }
  ~TempDir() { util::remove_tree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder, or `child` inside it, as UTF-8.
  std::string str(const std::string& child = {}) const {
    return util::path_to_utf8(child.empty() ? path_ : path_ / child);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tavrolin::test
