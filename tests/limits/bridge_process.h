// Runs the built tavrolin-statusline as a real process with its standard
// input from a file or a pipe and its standard output into a file, the
// environment given by the test (the bridge finds its data folder from it).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/processes.h"
#include "support/wide.h"
#include "tavrolin/util/fs.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace tavrolin::test {

inline std::string bridge_path() {
#ifdef _WIN32
  return std::string(TAVROLIN_TEST_BINARY_DIR) + "/bin/tavrolin-statusline.exe";
#else
  return std::string(TAVROLIN_TEST_BINARY_DIR) + "/bin/tavrolin-statusline";
#endif
}

enum class InputKind {
  File,          // standard input is a file holding the input
  ClosedPipe,    // a pipe: the input is written, then the pipe is closed
  OpenPipe,      // a pipe: the input is written and the pipe left open until the bridge has ended
};

struct BridgeRun {
  int exit_code = -1;
  std::string output;
};

inline std::string read_all(const std::string& path) {
  std::ifstream in(util::path_from_utf8(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets the variable in this test process; the bridge inherits it.
inline void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

// `work`: a folder for the input and output files.
inline BridgeRun run_bridge(const std::string& input, InputKind kind, const std::string& work) {
  // Files of their own for each run: on Windows a child that has ended may
  // still hold its handles for a moment, and a file it holds cannot be replaced.
  static int runs = 0;
  const std::string n = std::to_string(runs++);
  const std::string in_path = util::path_to_utf8(util::path_from_utf8(work) / ("bridge-in-" + n + ".json"));
  const std::string out_path = util::path_to_utf8(util::path_from_utf8(work) / ("bridge-out-" + n + ".txt"));
  {
    std::ofstream f(util::path_from_utf8(in_path), std::ios::binary | std::ios::trunc);
    f << input;
  }
  BridgeRun run;
  std::error_code ec;
  std::filesystem::remove(util::path_from_utf8(out_path), ec);
#ifdef _WIN32
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileW(widen(out_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE in = INVALID_HANDLE_VALUE, write_end = INVALID_HANDLE_VALUE;
  if (kind == InputKind::File) {
    in = CreateFileW(widen(in_path).c_str(), GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
  } else {
    CreatePipe(&in, &write_end, &sa, 1 << 20);
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring cmd = L"\"" + widen(bridge_path()) + L"\"";
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(widen(bridge_path()).c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                     nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    // Only the child reads: a write to a pipe whose reader has gone must fail, not wait.
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    in = INVALID_HANDLE_VALUE;
    if (write_end != INVALID_HANDLE_VALUE) {
      DWORD wrote = 0;
      if (!input.empty()) WriteFile(write_end, input.data(), static_cast<DWORD>(input.size()), &wrote, nullptr);
      if (kind == InputKind::ClosedPipe) {
        CloseHandle(write_end);
        write_end = INVALID_HANDLE_VALUE;
      }
    }
    WaitForSingleObject(pi.hProcess, 120000);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    run.exit_code = static_cast<int>(code);
    CloseHandle(pi.hProcess);
  }
  if (write_end != INVALID_HANDLE_VALUE) CloseHandle(write_end);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
#else
  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (kind == InputKind::File) {
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  } else {
    if (pipe(pipe_fds) != 0) return run;
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  }
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string program = bridge_path();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  // A pipe whose reader is gone must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_fds[0] >= 0) close(pipe_fds[0]);
  if (rc == 0) {
    if (pipe_fds[1] >= 0) {
      std::size_t off = 0;
      while (off < input.size()) {
        const ssize_t n = write(pipe_fds[1], input.data() + off, input.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      if (kind == InputKind::ClosedPipe) {
        close(pipe_fds[1]);
        pipe_fds[1] = -1;
      }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
#endif
  run.output = read_all(out_path);
  return run;
}

}  // namespace tavrolin::test
