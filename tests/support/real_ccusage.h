// The real ccusage for tests, and a runner that gives its children a
// temporary home.
//
//   std::string why;
//   auto dir = test::real_ccusage_dir(scratch, why);  // the tool directory
//   if (!dir) GTEST_SKIP() << why;
//
// Linux: the project's packaging/vendor (a `node` link and ccusage), as the
// setup script installs it. Windows: a tool directory built under `scratch`
// from the native ccusage.exe, our ProcessPrng stand-in beside it (Wine
// lacks it), and a file named node.exe.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/child_process.h"

namespace tavrolin::test {

inline std::optional<std::filesystem::path> real_ccusage_dir(const std::filesystem::path& scratch, std::string& why) {
  namespace fs = std::filesystem;
  const fs::path packaging = fs::path(TAVROLIN_TEST_SOURCE_DIR) / "packaging";
#ifdef _WIN32
  const fs::path native =
      packaging / "vendor-win32" / "node_modules" / "@ccusage" / "ccusage-win32-x64" / "bin" / "ccusage.exe";
  const fs::path dll = fs::path(TAVROLIN_TEST_HELPER_DIR) / "bcryptprimitives.dll";
  if (!fs::exists(native) || !fs::exists(dll)) {
    why = "scripts/vendor.sh has not fetched ccusage.exe";
    return std::nullopt;
  }
  const fs::path dir = scratch / "tools";
  const fs::path bin = dir / "node_modules" / "@ccusage" / "ccusage-win32-x64" / "bin";
  fs::create_directories(bin);
  fs::copy_file(native, bin / "ccusage.exe", fs::copy_options::overwrite_existing);
  fs::copy_file(dll, bin / "bcryptprimitives.dll", fs::copy_options::overwrite_existing);
  std::ofstream(dir / "node.exe", std::ios::binary);
  return dir;
#else
  (void)scratch;
  const fs::path dir = packaging / "vendor";
  if (!fs::exists(dir / "node") || !fs::exists(dir / "node_modules" / "ccusage" / "package.json")) {
    why = "scripts/vendor.sh has not installed ccusage";
    return std::nullopt;
  }
  return dir;
#endif
}

// The real child runner with extra variables for every child; counts runs.
class EnvRunner : public platform::ChildRunner {
 public:
  explicit EnvRunner(std::map<std::string, std::string> env) : env_(std::move(env)) {}
  EnvRunner(std::initializer_list<std::pair<const std::string, std::string>> env) : env_(env) {}
  platform::ChildResult run(const platform::ChildRequest& request) override {
    ++runs;
    auto copy = request;
    for (const auto& [k, v] : env_) copy.env_overrides[k] = v;
    return platform::run_child(copy);
  }
  std::atomic<int> runs{0};

 private:
  std::map<std::string, std::string> env_;
};

}  // namespace tavrolin::test
