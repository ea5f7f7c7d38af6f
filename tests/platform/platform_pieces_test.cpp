// The agent's platform pieces with the real system: the single-writer lock,
// the Run key and the browser launcher.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/app_test_support.h"
#include "platform/environment.h"
#include "platform/login_item.h"
#include "platform/open_files_limit.h"
#include "platform/open_url.h"
#include "platform/single_instance.h"
#include "platform/thread_name.h"
#include "platform/threads.h"
#include "tavrolin/util/fs.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace tavrolin::platform {
namespace {

#ifndef _WIN32
rlim_t soft_open_files() {
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  return rl.rlim_cur;
}
#endif

// Each test runs in a process of its own, so the limits changed here go with it.
TEST(OpenFilesLimit, RaisedToTheHardLimitWithinTheBoundAndNeverLowered) {
#ifdef _WIN32
  EXPECT_FALSE(raise_open_files_limit().has_value());
#else
  rlimit rl{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  const std::uint64_t hard = rl.rlim_max == RLIM_INFINITY ? OPEN_FILES_LIMIT_WANTED : std::uint64_t(rl.rlim_max);
  rl.rlim_cur = rlim_t(std::min<std::uint64_t>(256, hard));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &rl), 0);

  const std::uint64_t want = std::min(OPEN_FILES_LIMIT_WANTED, hard);
  EXPECT_EQ(raise_open_files_limit(), std::optional<std::uint64_t>(want));
  EXPECT_EQ(std::uint64_t(soft_open_files()), want);
  // A bound below the limit in force leaves it as it is.
  EXPECT_EQ(raise_open_files_limit(64), std::optional<std::uint64_t>(want));
  EXPECT_EQ(std::uint64_t(soft_open_files()), want);
#endif
}

std::string unique_name(const std::string& stem) {
  return stem + "-" + std::to_string(std::random_device{}()) + "-" + std::to_string(std::random_device{}());
}

// Windows locks by the mutex name, other systems by the lock file: a place
// differs from another in both.
TEST(InstanceLock, OneHolderPerPlaceAndAReleasedLockCanBeTakenAgain) {
  test::TempHome dir;
  const std::string name = unique_name("Global\\ai.tavrolin.test.lock");
  const InstanceLockPlace place{name, util::path_to_utf8(dir.path() / "engine.lock")};
  const InstanceLockPlace other{name + "-other", util::path_to_utf8(dir.path() / "other.lock")};
  auto first = try_acquire_instance_lock(place);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(try_acquire_instance_lock(place), nullptr);
  EXPECT_EQ(try_acquire_instance_lock(place), nullptr);  // a refused try holds nothing either
  EXPECT_NE(try_acquire_instance_lock(other), nullptr);
  first.reset();
  auto again = try_acquire_instance_lock(place);
  EXPECT_NE(again, nullptr);
  if (!is_windows()) {
    EXPECT_TRUE(util::is_file(dir.path() / "engine.lock"));
    // A lock file that cannot be made is no lock.
    EXPECT_EQ(try_acquire_instance_lock({name, util::path_to_utf8(dir.path() / "missing" / "engine.lock")}),
              nullptr);
  }
}

TEST(NamedThread, RunsItsBodyUnderItsNameAndSwallowsWhatTheBodyThrows) {
  std::string name;
  auto t = start_named_thread("tavrolin-test-x", [&] { name = current_thread_name(); });
  ASSERT_TRUE(t.has_value());
  t->join();
  EXPECT_TRUE(test::same_thread_name(name, "tavrolin-test-x")) << name;
  // A failure the body lets out ends its thread, not the process.
  auto failing = start_named_thread("tavrolin-test-y", [] { throw std::runtime_error("boom"); });
  ASSERT_TRUE(failing.has_value());
  failing->join();
}

TEST(LoginItem, WritesReadsAndRemovesTheRunValue) {
  test::AutostartScope autostart;
  const std::string name = unique_name("Tavrolin-test");
  if (!login_items_supported()) {
    EXPECT_FALSE(set_login_item(name, "\"/opt/tavrolin\""));
    EXPECT_FALSE(login_item_exists(name));
    EXPECT_EQ(login_item_command(name), std::nullopt);
    remove_login_item(name);
    return;
  }
  EXPECT_FALSE(login_item_exists(name));
  ASSERT_TRUE(set_login_item(name, "\"C:\\Program Files\\Tavrolin\\tavrolin.exe\""));
  EXPECT_TRUE(login_item_exists(name));
  EXPECT_EQ(login_item_command(name), "\"C:\\Program Files\\Tavrolin\\tavrolin.exe\"");
  ASSERT_TRUE(set_login_item(name, "\"C:\\other.exe\""));  // replaced, not added
  EXPECT_EQ(login_item_command(name), "\"C:\\other.exe\"");
  remove_login_item(name);
  EXPECT_FALSE(login_item_exists(name));
  remove_login_item(name);  // a missing value is no error
}

#ifndef _WIN32
// On Linux the entry is an XDG autostart file that desktops read: its Exec
// line quotes the program as the desktop-entry rules say, and what was written
// reads back unchanged whatever the path holds.
TEST(LoginItem, OnLinuxTheEntryIsAnAutostartFileUnderTheConfigFolder) {
  test::AutostartScope autostart;
  const std::string name = unique_name("Tavrolin-test");
  const std::string command = "\"/home/a b/100%/$HOME/`x`/tavrolin\"";
  ASSERT_TRUE(set_login_item(name, command));
  const std::string file = autostart.dir().str("autostart/" + name + ".desktop");
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("[Desktop Entry]\nType=Application\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("\nExec=\"/home/a b/100%%/\\\\$HOME/\\\\`x\\\\`/tavrolin\"\n"), std::string::npos)
      << text.str();
  EXPECT_EQ(login_item_command(name), command);
  // A name cannot lead out of the folder.
  ASSERT_TRUE(set_login_item("../escape", "\"/bin/true\""));
  EXPECT_TRUE(std::filesystem::exists(autostart.dir().path() / "autostart" / "-.-escape.desktop"));
  EXPECT_FALSE(std::filesystem::exists(autostart.dir().path() / "escape.desktop"));
  remove_login_item(name);
  EXPECT_FALSE(login_item_exists(name));
}
#endif

TEST(OpenUrl, OnlyWebAddressesAreHandedOn) {
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8420", true},
      {"HTTPS://usage.example.org/dashboard", true},
      {"http://", false},
      {"file:///etc/passwd", false},
      {"C:\\Windows\\System32\\calc.exe", false},
      {"javascript:alert(1)", false},
      {"http://host/ --new-window", false},
      {"http://host/\n", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_openable_url(c.url), c.ok) << c.url;
  EXPECT_FALSE(open_url("file:///etc/passwd"));
}

TEST(OpenUrl, StartsXdgOpenWithTheAddressAlone) {
  if (is_windows()) GTEST_SKIP() << "ShellExecuteW would start a real browser";
  test::TempHome dir;
  const auto out = dir.path() / "args.txt";
  const auto script = dir.path() / "xdg-open";
  {
    std::ofstream s(script);
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << out.string() << ".tmp\"\nmv \""
      << out.string() << ".tmp\" \"" << out.string() << "\"\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  test::set_env("PATH", dir.str() + ":" + old_path);
  const std::string url = "http://127.0.0.1:8420/?a=1&b=$(id)";
  const bool ok = open_url(url);
  test::set_env("PATH", old_path);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(test::wait_until([&] { return util::is_file(out); }));
  EXPECT_EQ(util::read_file(out), url + "\n");
}

}  // namespace
}  // namespace tavrolin::platform
