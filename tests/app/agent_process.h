// Starts a real program with extra environment variables and watches it from
// outside: its pid, whether and how it ended. Test code only.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

#include "support/wide.h"

namespace tavrolin::test {

// On Windows the agent's single-writer lock is one machine-wide mutex, so
// tests that run the real agent with its engine take turns: each holds this
// for as long as its agents run. Elsewhere the lock lives in the data folder
// and nothing waits.
class RealAgentTurn {
 public:
  RealAgentTurn() {
#ifdef _WIN32
    mutex_ = CreateMutexW(nullptr, FALSE, L"Local\\tavrolin-test-real-agent");
    if (mutex_) WaitForSingleObject(mutex_, 600000);
#endif
  }
  ~RealAgentTurn() {
#ifdef _WIN32
    if (mutex_) {
      ReleaseMutex(mutex_);
      CloseHandle(mutex_);
    }
#endif
  }
  RealAgentTurn(const RealAgentTurn&) = delete;
  RealAgentTurn& operator=(const RealAgentTurn&) = delete;

 private:
#ifdef _WIN32
  HANDLE mutex_ = nullptr;
#endif
};

class AgentProcess {
 public:
  // Standard output goes to `stdout_file` when given, else nowhere; standard
  // error to `stderr_file` when given, else where the test's goes.
  AgentProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, const std::string& stdout_file = {},
               const std::string& stderr_file = {}) {
#ifdef _WIN32
    auto upper = [](std::wstring s) {
      for (auto& c : s) c = static_cast<wchar_t>(towupper(c));
      return s;
    };
    std::map<std::wstring, std::wstring> keyed;
    if (wchar_t* block = GetEnvironmentStringsW()) {
      for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
        std::wstring entry(p);
        const auto eq = entry.find(L'=', 1);
        if (eq == std::wstring::npos) continue;
        keyed[upper(entry.substr(0, eq))] = entry;
      }
      FreeEnvironmentStringsW(block);
    }
    for (const auto& [k, v] : env) keyed[upper(widen(k))] = widen(k) + L"=" + widen(v);
    std::wstring block;
    for (const auto& [k, entry] : keyed) block += entry + L'\0';
    block += L'\0';
    std::wstring cmd = L"\"" + widen(program) + L"\"";
    for (const auto& a : args) cmd += L" \"" + widen(a) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    HANDLE out = INVALID_HANDLE_VALUE;
    HANDLE err = INVALID_HANDLE_VALUE;
    if (!stdout_file.empty()) {
      SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
      out = CreateFileW(widen(stdout_file).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
      si.dwFlags = STARTF_USESTDHANDLES;
      si.hStdOutput = out;
      si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
      if (!stderr_file.empty())
        err = CreateFileW(widen(stderr_file).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
      if (err != INVALID_HANDLE_VALUE) si.hStdError = err;
      si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    PROCESS_INFORMATION pi{};
    const std::wstring exe = widen(program);
    if (CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, out != INVALID_HANDLE_VALUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(), nullptr, &si, &pi)) {
      CloseHandle(pi.hThread);
      process_ = pi.hProcess;
      pid_ = static_cast<long>(pi.dwProcessId);
    }
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
#else
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('='));
      if (!env.count(name)) entries.push_back(entry);
    }
    for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // What it prints would only clutter the test's own output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = stdout_file.empty() ? std::string("/dev/null") : stdout_file;
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!stderr_file.empty())
      posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
#endif
  }

  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;
  ~AgentProcess() {
    if (running()) kill();
#ifdef _WIN32
    if (process_) CloseHandle(process_);
#endif
  }

  bool started() const { return pid_ > 0; }
  long pid() const { return pid_; }
  bool running() { return started() && !wait(0).has_value(); }

  // The exit status once the program has ended (128 + N for signal N on
  // POSIX); nothing while it still runs after `seconds`.
  std::optional<int> wait(double seconds) {
    if (exit_code_ || !started()) return exit_code_;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
#ifdef _WIN32
      if (WaitForSingleObject(process_, 10) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        exit_code_ = static_cast<int>(code);
        return exit_code_;
      }
#else
      int status = 0;
      if (waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) == static_cast<pid_t>(pid_)) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_code_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
#endif
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    }
  }

  // Ends it the hard way (clean-up after a failed test).
  void kill() {
#ifdef _WIN32
    TerminateProcess(process_, 99);
#else
    ::kill(static_cast<pid_t>(pid_), SIGKILL);
#endif
    wait(10);
  }

 private:
#ifdef _WIN32
  HANDLE process_ = nullptr;
#endif
  long pid_ = 0;
  std::optional<int> exit_code_;
};

}  // namespace tavrolin::test
