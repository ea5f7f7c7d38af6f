// Real processes for tests: the sleeper helper under a tool's process name,
// started detached (not a child of the test) or as a direct child, and killed.
//
//   ToolBin bin;                                   // a fresh temporary folder
//   auto exe = bin.make("claude");                 // sleeper as claude[.exe]
//   auto p = launch_detached({exe.string(), "-p", "hi"}, dir);  // dir: its cwd
//   ... p.pid is the tool's pid; its parent is not this test ...
//   p.kill();                                      // and waits until it is gone
//
// The sleeper ignores arguments it does not know, so a test chooses the
// command line the detectors see. On Linux the detached program's parent is
// the small `detach` launcher, which reaps it; on Windows the launcher has
// exited and the parent pid names no live process.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/wide.h"

#ifdef _WIN32
#include <windows.h>

#include "helpers/windows_command_line.h"
#else
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace tavrolin::test {

namespace fs = std::filesystem;

inline constexpr bool kWindows =
#ifdef _WIN32
    true;
#else
    false;
#endif

inline std::string exe_suffix() { return kWindows ? ".exe" : ""; }

// A helper program built from tests/helpers/<name>.cpp.
inline fs::path helper_path(const std::string& name) {
  return fs::path(TAVROLIN_TEST_HELPER_DIR) / (name + exe_suffix());
}

// A folder of sleeper copies (Windows) or links (Linux) named like tools.
class ToolBin {
 public:
  // `process_name` without extension ("claude"); ".exe" is added on Windows.
  // `subdir` puts it in a folder of that name (some rules look at the path).
  fs::path make(const std::string& process_name, const std::string& subdir = "") {
    const fs::path folder = subdir.empty() ? dir_.path() : dir_.path() / subdir;
    fs::create_directories(folder);
    const fs::path target = folder / (process_name + exe_suffix());
    if (!fs::exists(target)) {
      if (kWindows)
        fs::copy_file(helper_path("sleeper"), target);
      else
        fs::create_symlink(helper_path("sleeper"), target);
    }
    return target;
  }
  const fs::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

#ifdef _WIN32
inline std::wstring command_line(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const auto& a : argv) line += (line.empty() ? L"" : L" ") + quote_windows_arg(widen(a));
  return line;
}
#endif

// A started process; kill() ends it and waits until it is gone.
struct TestProcess {
  std::int64_t pid = 0;
#ifdef _WIN32
  HANDLE handle = nullptr;
#else
  pid_t waiter = 0;  // the process to reap: the launcher, or the child itself
#endif

  TestProcess() = default;
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;
  TestProcess(TestProcess&& o) noexcept { *this = std::move(o); }
  TestProcess& operator=(TestProcess&& o) noexcept {
    std::swap(pid, o.pid);
#ifdef _WIN32
    std::swap(handle, o.handle);
#else
    std::swap(waiter, o.waiter);
#endif
    return *this;
  }
  ~TestProcess() { kill(); }

  void kill() {
    if (pid == 0) return;
#ifdef _WIN32
    if (!handle) handle = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, DWORD(pid));
    if (handle) {
      TerminateProcess(handle, 1);
      WaitForSingleObject(handle, 10000);
      CloseHandle(handle);
      handle = nullptr;
    }
#else
    ::kill(pid_t(pid), SIGKILL);
    if (waiter) {
      int st = 0;
      waitpid(waiter, &st, 0);
    }
    waiter = 0;
#endif
    pid = 0;
  }
};

#ifdef _WIN32
// Starts argv as a direct child of the test.
inline TestProcess launch_child(const std::vector<std::string>& argv) {
  std::wstring line = command_line(argv);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;  // no standard handles: keeps the test's output free
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(widen(argv[0]).c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi))
    throw std::runtime_error("cannot start " + argv[0]);
  CloseHandle(pi.hThread);
  TestProcess p;
  p.pid = pi.dwProcessId;
  p.handle = pi.hProcess;
  return p;
}

// Starts argv through the detach launcher (in `cwd` when given); the result
// is not our child.
inline TestProcess launch_detached(const std::vector<std::string>& argv, const std::string& cwd = "") {
  std::vector<std::string> full{helper_path("detach").string()};
  if (!cwd.empty()) full.insert(full.end(), {"--cwd", cwd});
  full.insert(full.end(), argv.begin(), argv.end());
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE rd = nullptr, wr = nullptr;
  if (!CreatePipe(&rd, &wr, &sa, 0)) throw std::runtime_error("pipe");
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = wr;
  si.hStdError = nullptr;
  si.hStdInput = nullptr;
  PROCESS_INFORMATION pi{};
  std::wstring line = command_line(full);
  const BOOL ok = CreateProcessW(widen(full[0]).c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &si, &pi);
  CloseHandle(wr);
  if (!ok) {
    CloseHandle(rd);
    throw std::runtime_error("cannot start detach");
  }
  std::string out;
  char buf[64];
  DWORD got = 0;
  while (out.find('\n') == std::string::npos && ReadFile(rd, buf, sizeof buf, &got, nullptr) && got > 0)
    out.append(buf, got);
  CloseHandle(rd);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  TestProcess p;
  p.pid = std::stoll(out.empty() ? std::string("0") : out);
  if (p.pid == 0) throw std::runtime_error("detach printed no pid");
  p.handle = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(p.pid));
  return p;
}
#else
inline std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> v;
  for (const auto& a : argv) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

inline TestProcess launch_child(const std::vector<std::string>& argv) {
  auto args = c_argv(argv);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
    throw std::runtime_error("cannot start " + argv[0]);
  TestProcess p;
  p.pid = pid;
  p.waiter = pid;
  // The program runs once its command line is no longer ours.
  const std::string comm_path = "/proc/" + std::to_string(pid) + "/exe";
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    auto exe = fs::read_symlink(comm_path, ec);
    if (!ec && exe != fs::read_symlink("/proc/self/exe", ec)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return p;
}

inline TestProcess launch_detached(const std::vector<std::string>& argv, const std::string& cwd = "") {
  std::vector<std::string> full{helper_path("detach").string()};
  if (!cwd.empty()) full.insert(full.end(), {"--cwd", cwd});
  full.insert(full.end(), argv.begin(), argv.end());
  auto args = c_argv(full);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  pid_t launcher = 0;
  const int rc = posix_spawn(&launcher, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start detach");
  }
  std::string out;
  char buf[64];
  ssize_t n;
  while (out.find('\n') == std::string::npos && ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
    if (n > 0) out.append(buf, std::size_t(n));
  close(fds[0]);
  TestProcess p;
  p.waiter = launcher;
  p.pid = out.empty() ? 0 : std::stoll(out);
  if (p.pid == 0) {
    int st = 0;
    waitpid(launcher, &st, 0);
    p.waiter = 0;
    throw std::runtime_error("detach printed no pid");
  }
  return p;
}
#endif

}  // namespace tavrolin::test
