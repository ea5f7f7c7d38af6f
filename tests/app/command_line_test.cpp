// The program's arguments, on the built program: --version prints the version
// from CMake and ends, --help what each command does; anything unknown is
// refused with the usage line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/environment.h"
#include "tavrolin/records/build_config.h"

namespace tavrolin {
namespace {

// Each test starts the built executable as a separate process and judges it only by its exit code
// and its captured standard output and error. The calls share no state, so the tests can run in
// any order. Success is exit code 0 with text on standard output alone; a refusal is exit code 2
// with text on standard error alone.
std::string program() {
  return std::string(TAVROLIN_TEST_BINARY_DIR) + "/bin/tavrolin" + (platform::is_windows() ? ".exe" : "");
}

// The program path goes in first as argv[0], so `args` holds only what follows it.
platform::ChildResult run_program(const std::vector<std::string>& args) {
  platform::ChildRequest request;
  request.argv = {program()};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.timeout_seconds = 120;
  // Should an argument start the agent by mistake, it must not touch the real home.
  request.env_overrides = {{"HOME", "/nonexistent"}, {"USERPROFILE", "C:\\nonexistent"},
                           {"TAVROLIN_DASHBOARD_PORT", "1"}};
  return platform::run_child(request);
}

// Strips every trailing CR and LF, so "x\r\n" and "x\n" both become "x"; line breaks inside the
// text stay, which the one-line check on the usage text relies on.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

TEST(CommandLine, VersionPrintsTheBuildVersionAndExitsZero) {
  const auto r = run_program({"--version"});
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(trimmed(r.stdout_text), std::string("tavrolin ") + records::build_config::VERSION);
  EXPECT_EQ(r.stderr_text, "");
  // With an empty VERSION the comparison above would still accept a bare "tavrolin ".
  EXPECT_STRNE(records::build_config::VERSION, "");
}

// --help says what each command does, on standard output, and succeeds.
TEST(CommandLine, HelpSaysWhatEachCommandDoesOnStandardOutput) {
  const auto r = run_program({"--help"});
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stderr_text, "");
  const std::string& out = r.stdout_text;
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(out.rfind("usage: tavrolin [--version | --help | pair | unpair | status | report]", 0), 0u) << out;
  for (const char* line : {"  --version   print the version", "  --help      print this text",
                           "  pair        connect this computer to your account",
                           "  unpair      forget this computer's connection to your account",
                           "  status      say whether this computer is paired, whether an agent is running",
                           "  report      print a table of your usage from the database"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  EXPECT_NE(out.find("Without a command, runs the agent"), std::string::npos) << out;
  // A valid option followed by another argument is refused too.
  EXPECT_EQ(run_program({"--help", "extra"}).exit_code, 2);
}

TEST(CommandLine, UnknownArgumentsAreRefusedWithOneUsageLine) {
  // The last case passes one empty argument, not an empty list, so front() below is valid for each
  // case.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"}, {"-v"}, {"help"}, {"--version", "extra"}, {"VERSION"}, {""},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    const auto r = run_program(args);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.stdout_text, "");
    const std::string err = trimmed(r.stderr_text);
    EXPECT_EQ(err.rfind("usage: tavrolin [--version", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace tavrolin
