// Small helpers of the agent's tests: a temporary home with settings that
// point into it, waiting for a condition (support/wait.h), thread-name
// comparison.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "platform/environment.h"
#include "platform/socket.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tavrolin/records/config.h"
#include "tavrolin/util/fs.h"

namespace tavrolin::test {

// The built agent of this build tree.
inline std::string agent_path() {
  return std::string(TAVROLIN_TEST_BINARY_DIR) + "/bin/tavrolin" + (platform::is_windows() ? ".exe" : "");
}

// A loopback port free at the moment of asking.
inline std::uint16_t free_port() {
  platform::Listener l = platform::Listener::listen("127.0.0.1", 0);
  const std::uint16_t port = l.port();
  l.close();
  return port;
}

// A temporary folder serving as the home of an agent.
class TempHome : public TempDir {
 public:
  // Settings for this home; `env` holds TAVROLIN_ variables on top.
  records::Settings settings(std::map<std::string, std::string> env = {}) const {
    records::SettingsContext ctx;
    ctx.home = str();
    ctx.env = [env](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    return records::load_settings(ctx);
  }
};

inline void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

// Start at Login's entries go to a temporary folder for the scope's life: on
// Linux they are files under $XDG_CONFIG_HOME, never the real home's. (On
// Windows they are values under the test user's Run key, named per test.)
class AutostartScope {
 public:
  AutostartScope() {
#ifndef _WIN32
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    set_env("XDG_CONFIG_HOME", dir_.str());
#endif
  }
  ~AutostartScope() {
#ifndef _WIN32
    if (old_) set_env("XDG_CONFIG_HOME", *old_);
    else ::unsetenv("XDG_CONFIG_HOME");
#endif
  }
  AutostartScope(const AutostartScope&) = delete;
  AutostartScope& operator=(const AutostartScope&) = delete;
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::optional<std::string> old_;
};

// Linux keeps the first 15 bytes of a thread name.
inline bool same_thread_name(const std::string& actual, const std::string& expected) {
  return actual == expected || (actual.size() == 15 && expected.rfind(actual, 0) == 0);
}

}  // namespace tavrolin::test
