// The agent's platform pieces with the real system: the single-writer lock,
// the Run key and the browser launcher.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app_test_support.h"
#include "platform/environment.h"
#include "platform/login_item.h"
#include "platform/open_url.h"
#include "platform/single_instance.h"
#include "tavrolin/util/fs.h"

namespace tavrolin::platform {
namespace {

// Two random numbers keep names apart between runs, so a lock or Run value held by another test
// process is not mistaken for this one's.
std::string unique_name(const std::string& stem) {
  return stem + "-" + std::to_string(std::random_device{}()) + "-" + std::to_string(std::random_device{}());
}

TEST(InstanceLock, OneHolderPerNameOnWindowsAlwaysGrantedElsewhere) {
  const std::string name = unique_name("Global\\ai.tavrolin.test.lock");
  auto first = try_acquire_instance_lock(name);
  ASSERT_NE(first, nullptr);
  auto second = try_acquire_instance_lock(name);
  if (!is_windows()) {
    EXPECT_NE(second, nullptr);
    return;
  }
  EXPECT_EQ(second, nullptr);
  // Another name is another lock; a released lock can be taken again.
  EXPECT_NE(try_acquire_instance_lock(name + "-other"), nullptr);
  // The first lock must live until here: its ownership is what makes the second attempt fail on
  // Windows.
  first.reset();
  EXPECT_NE(try_acquire_instance_lock(name), nullptr);
}

TEST(LoginItem, WritesReadsAndRemovesTheRunValue) {
  const std::string name = unique_name("Tavrolin-test");
  if (!login_items_supported()) {
    // Without login items, writing reports failure, reading finds nothing, and removing must still
    // be harmless to call.
    EXPECT_FALSE(set_login_item(name, "\"/opt/tavrolin\""));
    EXPECT_FALSE(login_item_exists(name));
    EXPECT_EQ(login_item_command(name), std::nullopt);
    remove_login_item(name);
    return;
  }
  EXPECT_FALSE(login_item_exists(name));
  // The quotes belong to the stored value: the path contains a space, and Windows could otherwise
  // take the part before it as the program.
  ASSERT_TRUE(set_login_item(name, "\"C:\\Program Files\\Tavrolin\\tavrolin.exe\""));
  EXPECT_TRUE(login_item_exists(name));
  EXPECT_EQ(login_item_command(name), "\"C:\\Program Files\\Tavrolin\\tavrolin.exe\"");
  ASSERT_TRUE(set_login_item(name, "\"C:\\other.exe\""));  // replaced, not added
  EXPECT_EQ(login_item_command(name), "\"C:\\other.exe\"");
  remove_login_item(name);
  EXPECT_FALSE(login_item_exists(name));
  remove_login_item(name);  // a missing value is no error
}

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
  testing::TempHome dir;
  const auto out = dir.path() / "args.txt";
  const auto script = dir.path() / "xdg-open";
  {
    // The inner scope closes the stream before the script is started; Linux refuses to execute a
    // file that is still open for writing.
    std::ofstream s(script);
    // The script writes one argument per line to a temporary name and then renames it, so the
    // output file appears only when complete. An extra argument would show up as an extra line.
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << out.string() << ".tmp\"\nmv \""
      << out.string() << ".tmp\" \"" << out.string() << "\"\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The folder goes first so that this xdg-open is found before a real one; the old path stays
  // because the script itself needs mv.
  testing::set_env("PATH", dir.str() + ":" + old_path);
  // A shell would split at the & and run $(id), so the address arrives unchanged only if no shell
  // interprets it.
  const std::string url = "http://127.0.0.1:8420/?a=1&b=$(id)";
  const bool ok = open_url(url);
  // PATH is restored before the assertions, because a failed ASSERT leaves the test at once and
  // later tests would inherit the changed value.
  testing::set_env("PATH", old_path);
  ASSERT_TRUE(ok);
  // The launched script may still be running when open_url returns, so the file is waited for.
  ASSERT_TRUE(testing::wait_until([&] { return util::is_file(out); }));
  EXPECT_EQ(util::read_file(out), url + "\n");
}

}  // namespace
}  // namespace tavrolin::platform
