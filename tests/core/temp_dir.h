// A fresh folder under the system's temporary folder, removed afterwards.
#pragma once

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "tavrolin/util/fs.h"

namespace tavrolin::testing_tmp {

// Creates the folder on construction and deletes it with its contents on destruction, so paths
// taken from it are good only while the object lives. The random number in the name keeps repeated
// or parallel runs of one test apart.
class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = info ? std::string(info->test_suite_name()) + "-" + info->name() : "tmp";
    path_ = util::fs::temp_directory_path() / ("tavrolin-" + name + "-" + std::to_string(std::random_device{}()));
    util::fs::create_directories(path_);
  }
  ~TempDir() {
    // With an error code, a failed removal is ignored instead of throwing from the destructor.
    std::error_code ec;
    util::fs::remove_all(path_, ec);
  }
  const util::fs::path& path() const { return path_; }
  std::string str(const char* child = nullptr) const {
    return util::path_to_utf8(child ? path_ / child : path_);
  }

 private:
  util::fs::path path_;
};

}  // namespace tavrolin::testing_tmp
