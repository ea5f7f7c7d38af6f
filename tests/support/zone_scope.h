// Running a test body in a given local time zone.
//
// The zone is named by a POSIX TZ value such as "UTC-2" (two hours east of
// UTC) or "UTC+5" (five hours west).
//   Linux: TZ is set for this process and init_local_time() re-reads it; the
//   old value comes back when the scope ends.
//   Windows under Wine: a process cannot change its own Win32 zone. Wine
//   derives a process's zone from the TZ variable of its Unix environment
//   when it starts ("UTC-2" becomes a bias of -120, "UTC+5" a bias of 300),
//   and a Unix program started from Wine gets the Windows environment as its
//   own. So the test starts the Wine loader (WINELOADER) on its own
//   executable with TZ set, filtered to the same test, and reads the child's
//   XML report. In the child (TAVROLIN_TEST_IN_ZONE equal to the zone) the
//   body runs after the C runtime has been given a disagreeing TZ, which
//   init_local_time() must clear so that SQLite's 'localtime' follows the
//   Win32 zone too. On Windows outside Wine the test is skipped.
//
// Use:  TAVROLIN_IN_ZONE("UTC-2");  as the first statement of a TEST body.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/local_time.h"
#include "support/wide.h"
#include "tavrolin/util/fs.h"

#ifdef _WIN32
#include <windows.h>

#include <stdlib.h>
#include <time.h>
#endif

namespace tavrolin::test {

#ifndef _WIN32
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    platform::init_local_time();
  }
  ~ZoneScope() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    platform::init_local_time();
  }
  bool run_here() const { return true; }

 private:
  std::optional<std::string> old_;
};
#else
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    if (platform::get_env("TAVROLIN_TEST_IN_ZONE") == std::optional<std::string>(tz)) {
      // Give the C runtime a zone that disagrees with the Win32 one, so that
      // a test in this zone also shows that init_local_time() makes them agree.
      _putenv_s("TZ", "XXX+7");
      _tzset();
      platform::init_local_time();
      here_ = true;
      return;
    }
    relaunch(tz);
  }
  bool run_here() const { return here_; }

 private:
  void relaunch(const char* tz) {
    const auto loader = platform::get_env("WINELOADER");
    if (!loader) {
      GTEST_SKIP_("zone tests need Wine to start the test in another zone");
      return;
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    const auto report = util::fs::temp_directory_path() /
                        ("tavrolin-zone-" + std::to_string(GetCurrentProcessId()) + "-" + info->name() + ".xml");
    const std::string cmd = "\"Z:" + *loader + "\" \"" + platform::executable_path() +
                            "\" --gtest_filter=" + filter + " \"--gtest_output=xml:" +
                            util::path_to_utf8(report) + "\"";
    SetEnvironmentVariableW(L"TZ", widen(tz).c_str());
    SetEnvironmentVariableW(L"TAVROLIN_TEST_IN_ZONE", widen(tz).c_str());
    std::wstring wcmd = widen(cmd);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(nullptr, wcmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(L"TZ", nullptr);
    SetEnvironmentVariableW(L"TAVROLIN_TEST_IN_ZONE", nullptr);
    ASSERT_TRUE(ok) << "cannot start " << cmd;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Wine does not let us wait for a Unix child or see its status: wait for
    // the child's finished report instead.
    std::optional<std::string> xml;
    for (int i = 0; i < 6000; ++i) {
      xml = util::read_file(report);
      if (xml && xml->find("</testsuites>") != std::string::npos) break;
      xml.reset();
      Sleep(20);
    }
    std::error_code ec;
    util::fs::remove(report, ec);
    ASSERT_TRUE(xml.has_value()) << "no report from " << cmd;
    const auto root = xml->find("<testsuites ");
    ASSERT_NE(root, std::string::npos) << *xml;
    const std::string head = xml->substr(root, xml->find('>', root) - root);
    EXPECT_NE(head.find(" tests=\"1\""), std::string::npos) << *xml;
    EXPECT_NE(head.find(" failures=\"0\""), std::string::npos) << *xml;
    EXPECT_EQ(xml->find("<skipped"), std::string::npos) << *xml;
  }

  bool here_ = false;
};
#endif

}  // namespace tavrolin::test

#define TAVROLIN_IN_ZONE(tz)                            \
  ::tavrolin::test::ZoneScope tavrolin_zone_scope_{tz}; \
  if (!tavrolin_zone_scope_.run_here()) return
