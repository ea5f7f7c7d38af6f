// A folder of the harness's own under the system's temporary folder.
// Several fuzzers and replays run at once on one machine: a name shared
// between processes (std::rand() unseeded gives every process the same one)
// lets one process's files change under another and break its checks.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace tavrolin::fuzz {

inline std::filesystem::path make_temp_root(const std::string& prefix) {
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto root = base / (prefix + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::error_code ec;
    if (std::filesystem::create_directories(root, ec)) return root;
  }
}

}  // namespace tavrolin::fuzz
