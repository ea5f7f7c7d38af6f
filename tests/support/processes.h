// Real processes for tests: the sleeper helper under a tool's process name,
// started detached (not a child of the test) or as a direct child, and killed.
//
//   ToolBin bin;                                   // a fresh temporary folder
//   auto exe = bin.make("claude");                 // sleeper as claude[.exe]
//   auto p = launch_detached({exe.string(), "-p", "hi"}, dir);  // dir: its cwd
//   ... p.pid is the tool's pid; its parent is not this test ...
//   p.kill();                                      // and waits until it is gone
//
// A direct child may be given standard handles and waited for:
//
//   ChildStdio io{.input_pipe = true, .output_file = out};
//   auto p = launch_child({program}, io);
//   p.write_input(text); p.close_input();
//   std::optional<int> code = p.wait_exit(120);   // nothing while it still runs
//
// The sleeper ignores arguments it does not know, so a test chooses the
// command line the detectors see. On Linux the detached program's parent is
// the small `detach` launcher, which reaps it; on Windows the launcher has
// exited and the parent pid names no live process.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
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

// Standard handles for a direct child (launch_child). Without any, it gets
// none on Windows and the test's own elsewhere.
struct ChildStdio {
  std::string input_file;   // standard input from this file, or
  bool input_pipe = false;  // from a pipe the test writes (TestProcess::write_input)
  std::string output_file;  // standard output into this file, made empty first
  bool any() const { return !input_file.empty() || input_pipe || !output_file.empty(); }
};

// A started process; kill() ends it and waits until it is gone.
struct TestProcess {
  std::int64_t pid = 0;
  std::optional<int> exit_code;  // once wait_exit has seen it end
#ifdef _WIN32
  HANDLE handle = nullptr;
  HANDLE input = INVALID_HANDLE_VALUE;  // the write end of its input pipe
#else
  pid_t waiter = 0;  // the process to reap: the launcher, or the child itself
  int input = -1;    // the write end of its input pipe
#endif

  TestProcess() = default;
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;
  TestProcess(TestProcess&& o) noexcept { *this = std::move(o); }
  TestProcess& operator=(TestProcess&& o) noexcept {
    std::swap(pid, o.pid);
    std::swap(exit_code, o.exit_code);
    std::swap(input, o.input);
#ifdef _WIN32
    std::swap(handle, o.handle);
#else
    std::swap(waiter, o.waiter);
#endif
    return *this;
  }
  ~TestProcess() { kill(); }

  // All of `text` into its input pipe; false once the child no longer reads.
  bool write_input(const std::string& text) {
    std::size_t off = 0;
    while (off < text.size()) {
#ifdef _WIN32
      DWORD wrote = 0;
      if (input == INVALID_HANDLE_VALUE ||
          !WriteFile(input, text.data() + off, static_cast<DWORD>(text.size() - off), &wrote, nullptr) || wrote == 0)
        return false;
#else
      const ssize_t wrote = input < 0 ? -1 : ::write(input, text.data() + off, text.size() - off);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
#endif
      off += static_cast<std::size_t>(wrote);
    }
    return true;
  }
  // The child sees the end of its input.
  void close_input() {
#ifdef _WIN32
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    input = INVALID_HANDLE_VALUE;
#else
    if (input >= 0) ::close(input);
    input = -1;
#endif
  }

  // A direct child's exit code (128 + N for signal N on POSIX) once it has
  // ended; nothing while it still runs after `seconds`.
  std::optional<int> wait_exit(double seconds) {
    if (pid == 0) return exit_code;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
#ifdef _WIN32
      if (handle && WaitForSingleObject(handle, 10) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(handle, &code);
        exit_code = static_cast<int>(code);
        CloseHandle(handle);
        handle = nullptr;
        break;
      }
#else
      int status = 0;
      if (waiter == pid_t(pid) && waitpid(waiter, &status, WNOHANG) == waiter) {
        exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        waiter = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
#endif
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    }
    pid = 0;  // reaped: the number may name another process from now on
    close_input();
    return exit_code;
  }

  void kill() {
    close_input();
    if (pid == 0) return;
#ifdef _WIN32
    if (!handle) handle = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, DWORD(pid));
    if (handle) {
      TerminateProcess(handle, 1);
      WaitForSingleObject(handle, 120000);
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
inline TestProcess launch_child(const std::vector<std::string>& argv, const ChildStdio& io = {}) {
  std::wstring line = command_line(argv);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE in = INVALID_HANDLE_VALUE, out = INVALID_HANDLE_VALUE, write_end = INVALID_HANDLE_VALUE;
  if (!io.input_file.empty())
    in = CreateFileW(widen(io.input_file).c_str(), GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
  else if (io.input_pipe && CreatePipe(&in, &write_end, &sa, 1 << 20))
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  if (!io.output_file.empty())
    out = CreateFileW(widen(io.output_file).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;  // only the handles asked for: keeps the test's output free
  if (in != INVALID_HANDLE_VALUE) si.hStdInput = in;
  if (out != INVALID_HANDLE_VALUE) si.hStdOutput = out;
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(widen(argv[0]).c_str(), line.data(), nullptr, nullptr, io.any(), CREATE_NO_WINDOW,
                                 nullptr, nullptr, &si, &pi);
  // Only the child reads: a write to a pipe whose reader has gone must fail, not wait.
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  TestProcess p;
  p.input = write_end;
  if (!ok) throw std::runtime_error("cannot start " + argv[0]);  // p closes the pipe
  CloseHandle(pi.hThread);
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

inline TestProcess launch_child(const std::vector<std::string>& argv, const ChildStdio& io = {}) {
  auto args = c_argv(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  TestProcess p;
  int read_end = -1;
  if (!io.input_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, 0, io.input_file.c_str(), O_RDONLY, 0);
  } else if (io.input_pipe) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      throw std::runtime_error("pipe");
    }
    read_end = fds[0];
    p.input = fds[1];
    posix_spawn_file_actions_adddup2(&actions, read_end, 0);
    // A pipe whose reader is gone must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
  }
  if (!io.output_file.empty())
    posix_spawn_file_actions_addopen(&actions, 1, io.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (read_end >= 0) close(read_end);  // only the child reads
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);  // p closes the pipe
  p.pid = pid;
  p.waiter = pid;
  // The program runs once its command line is no longer ours (or it has
  // already ended: a finished child has no program left to show).
  const std::string comm_path = "/proc/" + std::to_string(pid) + "/exe";
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    auto exe = fs::read_symlink(comm_path, ec);
    if (ec || exe != fs::read_symlink("/proc/self/exe", ec)) break;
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
