// A stand-in for a usage tool, started by the runner tests as a real process.
//
// Options come from the command line and, when FAKE_TOOL is set, from that
// variable too (blank-separated), so the tool can also stand behind an npx
// fallback whose arguments it does not choose. Unknown arguments are ignored.
//   --log FILE            append this run's arguments (one line, \x1f between) to FILE
//   --out TEXT / --err TEXT         write TEXT to stdout / stderr
//   --out-file F / --err-file F     copy file F to stdout / stderr
//   --flood N             write N bytes to stdout and N to stderr, interleaved
//   --args                print each argument after argv[0] on its own line
//   --env NAME            print the variable's value (or "<unset>")
//   --cwd                 print the working folder
//   --stdin               print how many bytes standard input held
//   --fds                 print the descriptors above 2 that are open (POSIX)
//   --handle N            print whether handle / descriptor N is open here
//   --spawn PIDFILE       start a copy of itself that sleeps 900 s (longer than any test), write its pid to PIDFILE
//   --alive PID           exit 0 while process PID is alive, 1 once it is gone
//   --sleep SECONDS       sleep before exiting
//   --exit CODE           exit code (default 0)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

std::string self_path;

void write_all(std::FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string env_utf8(const std::string& name) {
#ifdef _WIN32
  std::wstring wname(name.begin(), name.end());  // ASCII names
  const wchar_t* v = _wgetenv(wname.c_str());
  if (!v) return "<unset>";
  int n = WideCharToMultiByte(CP_UTF8, 0, v, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, v, -1, s.data(), n, nullptr, nullptr);
  return s;
#else
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string("<unset>");
#endif
}

bool alive(long pid) {
#ifdef _WIN32
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
#else
  if (kill(static_cast<pid_t>(pid), 0) != 0) return false;
  // A killed process waiting to be reaped by init is gone for our purposes.
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  return stat[close + 2] != 'Z' && stat[close + 2] != 'X';
#endif
}

long spawn_sleeper() {
#ifdef _WIN32
  std::wstring cmd = L"\"" + std::wstring(self_path.begin(), self_path.end()) + L"\" --sleep 900";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Not in a new job: it must land in ours.
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return -1;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<long>(pi.dwProcessId);
#else
  pid_t pid = -1;
  std::string sleep_arg = "--sleep", secs = "900";
  char* argv[] = {self_path.data(), sleep_arg.data(), secs.data(), nullptr};
  if (posix_spawn(&pid, self_path.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  return static_cast<long>(pid);
#endif
}

int run(std::vector<std::string> args) {
  if (const char* extra = std::getenv("FAKE_TOOL")) {
    std::istringstream in(extra);
    std::string word;
    while (in >> word) args.push_back(word);
  }
  int code = 0;
  double sleep_s = 0;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool has = i + 1 < args.size();
    if (a == "--log" && has) {
      std::ofstream log(args[++i], std::ios::app | std::ios::binary);
      for (std::size_t j = 1; j < args.size(); ++j) log << (j > 1 ? "\x1f" : "") << args[j];
      log << "\n";
    } else if (a == "--out" && has) {
      write_all(stdout, args[++i]);
    } else if (a == "--err" && has) {
      write_all(stderr, args[++i]);
    } else if (a == "--out-file" && has) {
      write_all(stdout, read_file(args[++i]));
    } else if (a == "--err-file" && has) {
      write_all(stderr, read_file(args[++i]));
    } else if (a == "--flood" && has) {
      long long n = std::atoll(args[++i].c_str());
      // Blocks of 16 KiB: Wine's server channel can fail a 64 KiB pipe
      // write from a loaded process ("partial write"), killing the tool.
      std::string block(16 * 1024, 'x');
      for (long long done = 0; done < n; done += static_cast<long long>(block.size())) {
        std::size_t len = static_cast<std::size_t>(std::min<long long>(n - done, static_cast<long long>(block.size())));
        std::fwrite(block.data(), 1, len, stdout);
        std::fwrite(block.data(), 1, len, stderr);
      }
      std::fflush(stdout);
      std::fflush(stderr);
    } else if (a == "--args") {
      for (std::size_t j = 1; j < args.size(); ++j) write_all(stdout, args[j] + "\n");
    } else if (a == "--env" && has) {
      write_all(stdout, env_utf8(args[++i]));
    } else if (a == "--cwd") {
#ifdef _WIN32
      wchar_t buf[4096];
      DWORD n = GetCurrentDirectoryW(4096, buf);
      char out[16384];
      int m = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), out, sizeof out, nullptr, nullptr);
      write_all(stdout, std::string(out, m > 0 ? m : 0));
#else
      char buf[4096];
      if (getcwd(buf, sizeof buf)) write_all(stdout, buf);
#endif
    } else if (a == "--stdin") {
      std::string all((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
      write_all(stdout, std::to_string(all.size()));
    } else if (a == "--fds") {
#ifdef _WIN32
      write_all(stdout, "unsupported");
#else
      DIR* d = opendir("/proc/self/fd");
      int own = d ? dirfd(d) : -1;
      std::string list;
      while (dirent* e = d ? readdir(d) : nullptr) {
        if (e->d_name[0] == '.') continue;
        int fd = std::atoi(e->d_name);
        if (fd > 2 && fd != own) list += std::to_string(fd) + " ";
      }
      if (d) closedir(d);
      write_all(stdout, list.empty() ? "none" : list);
#endif
    } else if (a == "--handle" && has) {
      // Whether handle value N (from the parent) is open in this process.
      unsigned long long value = std::strtoull(args[++i].c_str(), nullptr, 10);
#ifdef _WIN32
      DWORD flags = 0;
      bool open = GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value)), &flags) != 0;
#else
      bool open = fcntl(static_cast<int>(value), F_GETFD) != -1;
#endif
      write_all(stdout, open ? "open" : "closed");
    } else if (a == "--spawn" && has) {
      long pid = spawn_sleeper();
      std::ofstream(args[++i], std::ios::binary) << pid;
    } else if (a == "--alive" && has) {
      return alive(std::atol(args[++i].c_str())) ? 0 : 1;
    } else if (a == "--sleep" && has) {
      sleep_s = std::atof(args[++i].c_str());
    } else if (a == "--exit" && has) {
      code = std::atoi(args[++i].c_str());
    }
  }
  if (sleep_s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(sleep_s));
  return code;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, s.data(), n, nullptr, nullptr);
    args.push_back(s);
  }
  wchar_t self[4096];
  DWORD len = GetModuleFileNameW(nullptr, self, 4096);
  self_path.assign(self, self + len);  // ASCII build paths
  return run(args);
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  self_path = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : args[0];
  return run(args);
}
#endif
