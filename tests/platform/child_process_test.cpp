// The child-process runner, with real child processes (the fake tool).
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "usage_tools/runner_support.h"

using namespace tavrolin::platform;
using tavrolin::test::fake_tool;

namespace {

// Puts the fake tool in front of args and runs it to its end. The 30 second default only bounds a
// hang; tests about time-outs pass their own value.
ChildResult run(std::vector<std::string> args, double timeout = 30) {
  ChildRequest req;
  req.argv = {fake_tool()};
  req.argv.insert(req.argv.end(), args.begin(), args.end());
  req.timeout_seconds = timeout;
  return run_child(req);
}

// A non-zero exit code is still the outcome Exited, and each stream must land in its own text. The
// cases reach 255, the largest code a POSIX exit status can carry.
TEST(ChildProcess, CapturesBothStreamsAndTheExitCode) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {{"--out", "{\"sessions\":[]}"}, 0, "{\"sessions\":[]}", ""},
      {{"--err", "boom", "--exit", "3"}, 3, "", "boom"},
      {{"--out", "a", "--err", "b", "--exit", "255"}, 255, "a", "b"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.outcome, ChildOutcome::Exited);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.stdout_text, c.out);
    EXPECT_EQ(r.stderr_text, c.err);
    EXPECT_FALSE(r.stdout_truncated);
  }
}

TEST(ChildProcess, ArgumentsArriveExactlyWithoutAShell) {
  // Each entry would be changed by a shell or by careless quoting: blanks, an empty argument,
  // quotes after backslashes, variables, wildcards, redirections and non-ASCII text.
  const std::vector<std::string> tricky = {
      "plain", "two words", "", "quote\"inside", "trailing\\", "back\\\\\"slash", "$HOME", "%PATH%",
      "a;b|c&d", "*", "<in>", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", "tab\there"};
  std::vector<std::string> args = tricky;
  args.insert(args.begin(), "--args");
  auto r = run(args);
  ASSERT_EQ(r.outcome, ChildOutcome::Exited) << r.error;
  // The expected output has one argument per line, so a split, joined or dropped argument changes
  // the text.
  std::string expected = "--args\n";
  for (const auto& a : tricky) expected += a + "\n";
  EXPECT_EQ(r.stdout_text, expected);
}

TEST(ChildProcess, OutputIsUtf8AndInvalidBytesAreReplaced) {
  tavrolin::test::TempDir dir;
  tavrolin::test::write_text(dir.path() / "out.txt", "C:\\Users\\J\xC3\xBCrgen\\\xE6\x97\xA5 \xFF\xFE end");
  auto r = run({"--out-file", (dir.path() / "out.txt").string()});
  ASSERT_EQ(r.outcome, ChildOutcome::Exited);
  // Each invalid byte becomes its own U+FFFD (EF BF BD), while the valid multi-byte characters and
  // the backslashes around them stay as they were.
  EXPECT_EQ(r.stdout_text, "C:\\Users\\J\xC3\xBCrgen\\\xE6\x97\xA5 \xEF\xBF\xBD\xEF\xBF\xBD end");
}

// The tool writes 6 MiB to each stream, far more than a pipe holds, so the runner has to drain
// both at once: reading one to its end first would leave the child blocked on the other.
TEST(ChildProcess, FloodOfBothStreamsNeitherDeadlocksNorExceedsTheCap) {
  ChildRequest req;
  req.argv = {fake_tool(), "--flood", std::to_string(6 << 20)};
  req.timeout_seconds = 120;
  auto full = run_child(req);
  ASSERT_EQ(full.outcome, ChildOutcome::Exited) << full.error;
  EXPECT_EQ(full.stdout_text.size(), std::size_t{6} << 20);
  EXPECT_EQ(full.stderr_text.size(), std::size_t{6} << 20);

  // Above the cap the runner must go on reading and drop the surplus. The child can then finish
  // with code 0 while exactly 1 MiB of each stream is kept and both truncation flags are set.
  req.max_output_bytes = 1 << 20;
  auto capped = run_child(req);
  ASSERT_EQ(capped.outcome, ChildOutcome::Exited) << capped.error;
  EXPECT_EQ(capped.exit_code, 0);
  EXPECT_EQ(capped.stdout_text.size(), std::size_t{1} << 20);
  EXPECT_EQ(capped.stderr_text.size(), std::size_t{1} << 20);
  EXPECT_TRUE(capped.stdout_truncated);
  EXPECT_TRUE(capped.stderr_truncated);
}

TEST(ChildProcess, TimeOutKillsTheChildAndItsChildren) {
  tavrolin::test::TempDir dir;
  auto pidfile = dir.path() / "grandchild.pid";
  // The tool must have started its child before the time-out strikes: where
  // a loaded machine was slower than that, the run is tried again with a
  // longer one.
  ChildResult r;
  int timeout = 5;
  // Tries 5, 20 and then 80 seconds. It stops early once the pid file has text, or when the run
  // ended in some way other than a time-out.
  for (;; timeout *= 4) {
    r = run({"--out", "partial", "--spawn", pidfile.string(), "--sleep", "900"}, timeout);
    if (r.outcome != ChildOutcome::TimedOut || !tavrolin::test::read_text(pidfile).empty() || timeout >= 80) break;
  }
  EXPECT_EQ(r.outcome, ChildOutcome::TimedOut);
  // The break skips the loop's multiplication, so timeout still holds the value of the last run.
  // The message prints it as a whole number, although the request stores a double.
  EXPECT_NE(r.error.find("timed out after " + std::to_string(timeout) + " seconds"), std::string::npos) << r.error;
  // Output written before the kill is kept.
  EXPECT_EQ(r.stdout_text, "partial");
  // std::stol throws on an empty file, so a grandchild that never started fails the test instead
  // of passing unnoticed.
  long pid = std::stol(tavrolin::test::read_text(pidfile));
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(tavrolin::test::process_alive(pid, true)) << "grandchild " << pid << " survived";
}

TEST(ChildProcess, ChildrenLeftBehindByAFinishedToolAreKilled) {
  tavrolin::test::TempDir dir;
  auto pidfile = dir.path() / "grandchild.pid";
  // The sleeper holds our pipes; the run must still end when the tool exits.
  auto r = run({"--spawn", pidfile.string(), "--out", "done"}, 120);
  ASSERT_EQ(r.outcome, ChildOutcome::Exited) << r.error;
  EXPECT_EQ(r.stdout_text, "done");
  long pid = std::stol(tavrolin::test::read_text(pidfile));
  EXPECT_FALSE(tavrolin::test::process_alive(pid, true));
}

TEST(ChildProcess, StartFailureIsReportedNotThrown) {
  ChildRequest req;
  // The temporary folder object is gone after this statement; only the copied path string lives on
  // in argv.
  req.argv = {(tavrolin::test::TempDir().path() / "no-such-tool").string(), "--version"};
  auto r = run_child(req);
  EXPECT_EQ(r.outcome, ChildOutcome::StartFailed);
  EXPECT_FALSE(r.error.empty());

  // A bare name is looked up on PATH, and the error has to say which program was not found.
  req.argv = {"tavrolin-no-such-program-on-path"};
  r = run_child(req);
  EXPECT_EQ(r.outcome, ChildOutcome::StartFailed);
  EXPECT_NE(r.error.find("tavrolin-no-such-program-on-path"), std::string::npos) << r.error;

  // An empty argv has no program to start and is reported the same way, not as an exception.
  req.argv = {};
  EXPECT_EQ(run_child(req).outcome, ChildOutcome::StartFailed);
}

TEST(ChildProcess, EnvironmentOverridesWorkingFolderAndEmptyStdin) {
  tavrolin::test::TempDir dir;
  ChildRequest req;
  req.argv = {fake_tool(), "--env", "TAVROLIN_RUNNER_PROBE"};
  req.env_overrides["TAVROLIN_RUNNER_PROBE"] = "v\xC3\xA4lue";
  EXPECT_EQ(run_child(req).stdout_text, "v\xC3\xA4lue");
  // The same probe without an override must be unset again, which shows that the override reached
  // the child only and did not change this process's environment.
  req.env_overrides.clear();
  EXPECT_EQ(run_child(req).stdout_text, "<unset>");
  // The rest of the environment is inherited.
  req.argv = {fake_tool(), "--env", "PATH"};
  EXPECT_NE(run_child(req).stdout_text, "<unset>");

  req.argv = {fake_tool(), "--cwd"};
  req.working_dir = dir.str();
  // Compares the folders themselves and not their spelling, since a temporary path may lead
  // through a symbolic link.
  EXPECT_EQ(std::filesystem::equivalent(run_child(req).stdout_text, dir.path()), true);

  req.argv = {fake_tool(), "--stdin"};
  req.working_dir.reset();
  auto r = run_child(req);
  EXPECT_EQ(r.outcome, ChildOutcome::Exited);
  EXPECT_EQ(r.stdout_text, "0");
}

// A handle (Windows) or descriptor (POSIX) that a child could inherit, as
// other code might create one; its number is what the fake tool's --handle
// asks about.
class LeakyHandle {
 public:
#ifdef _WIN32
  // The path is unused here; it is taken so that tests construct both variants alike.
  explicit LeakyHandle(const std::filesystem::path&) {
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};  // inheritable
    handle_ = ::CreateEventW(&sa, TRUE, FALSE, nullptr);
  }
  ~LeakyHandle() {
    if (handle_) ::CloseHandle(handle_);
  }
  bool open() const { return handle_ != nullptr; }
  // Handles are passed on the command line as decimal text, hence the cast through an integer of
  // pointer size.
  std::string number() const { return std::to_string(reinterpret_cast<std::uintptr_t>(handle_)); }

 private:
  HANDLE handle_ = nullptr;
#else
  explicit LeakyHandle(const std::filesystem::path& file) {
    fd_ = ::open(file.c_str(), O_CREAT | O_RDWR, 0600);  // without close-on-exec
  }
  ~LeakyHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool open() const { return fd_ >= 0; }
  std::string number() const { return std::to_string(fd_); }

 private:
  int fd_ = -1;
#endif
};

// Whether no child of this process is left unreaped (Windows keeps no zombies).
bool no_child_left() {
#ifdef _WIN32
  return true;
#else
  int status = 0;
  // With WNOHANG, waitpid gives 0 while a child still runs and a pid when it reaps one; only -1
  // with ECHILD means there is none. As it can reap any child, call it only after all runs have
  // ended.
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
#endif
}

TEST(ChildProcess, NoDescriptorOfTheParentReachesTheChild) {
  tavrolin::test::TempDir dir;
  LeakyHandle leaky(dir.path() / "f");
  ASSERT_TRUE(leaky.open());
  // The leaky descriptor is open at this point, so "none" means that the runner closed it for the
  // child or kept it from being inherited.
  if (!is_windows()) {
    EXPECT_EQ(run({"--fds"}).stdout_text, "none");
  }
  EXPECT_EQ(run({"--handle", leaky.number()}).stdout_text, "closed");
}

TEST(ChildProcess, ConcurrentRunsAreIndependentAndLeaveNoZombie) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element and the vector never
  // reallocates under them.
  std::vector<ChildResult> results(6);
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] { results[i] = run({"--out", std::to_string(i), "--exit", std::to_string(i)}); });
  // Joining comes before reading the results and before the zombie check, which would otherwise
  // see runs still in progress.
  for (auto& t : threads) t.join();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(results[i].stdout_text, std::to_string(i));
    EXPECT_EQ(results[i].exit_code, i);
  }
  EXPECT_TRUE(no_child_left());
}

}  // namespace
