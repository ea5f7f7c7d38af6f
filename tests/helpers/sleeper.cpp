// A tiny stand-in for a tool process: tests copy or link it under a tool's
// process name and start it.
//
//   sleeper [--seconds N] [--chdir DIR] [--rewrite-after S] [--rewrite-when FILE]
//           [--title TEXT | --padded-title TEXT] [--child PROGRAM ARGS...] [ARGS...]
//
// Sleeps N seconds or until killed; by default longer than a test may run
// (the test ends it), so a loaded machine never sees it leave early. --chdir
// changes the working folder first. --rewrite-after overwrites the last
// argument in place with "x" after S seconds (POSIX only), as a program that
// sets its title does; --rewrite-when does so once FILE exists, when the test
// asks. --title writes TEXT over the whole argument area, padded with spaces
// and without any NUL, so that the system shows it as one argument;
// --padded-title writes TEXT and fills the rest of the area with NULs (both
// Linux only, as runtimes that set a process title do). --child starts
// PROGRAM with ARGS as its own child (and reaps it); everything after --child
// belongs to the child. Other arguments are ignored, so a test can give it
// any command line it wants to see matched.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "windows_command_line.h"
#else
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

#ifdef _WIN32
void start_child(const std::vector<std::wstring>& argv) {
  std::wstring line;
  for (const auto& a : argv) line += (line.empty() ? L"" : L" ") + tavrolin::test::quote_windows_arg(a);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // No standard handles: the program must not keep the caller's output open.
  si.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(argv[0].c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                     &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}
#else
void start_child(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
}

// The argument strings lie one after another; the area runs from argv[0] to
// the last argument's NUL. With no NUL left in it the system reads the title
// up to the next NUL, which would lie in the environment strings that follow:
// the first of them is cut to end it there.
void set_title(int argc, char** argv, const std::string& title, bool pad_with_nul) {
  char* begin = argv[0];
  char* end = argv[argc - 1] + std::strlen(argv[argc - 1]);
  const std::size_t cap = std::size_t(end - begin) + 1;
  const std::size_t n = title.size() < cap ? title.size() : cap;
  std::memcpy(begin, title.data(), n);
  std::memset(begin + n, pad_with_nul ? '\0' : ' ', cap - n);
  if (!pad_with_nul && environ && environ[0] == end + 1) *(end + 1) = '\0';
}
#endif

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  using Str = std::wstring;
  auto to_num = [](const Str& s) { return std::wcstod(s.c_str(), nullptr); };
#else
int main(int argc, char** argv) {
  using Str = std::string;
  auto to_num = [](const Str& s) { return std::strtod(s.c_str(), nullptr); };
  signal(SIGCHLD, SIG_IGN);  // children are reaped by the system, never left as zombies
#endif
  double seconds = 900;
  double rewrite_after = -1;
  Str title;
  bool title_nul_padded = false;
  Str rewrite_when;
  std::vector<Str> child;
  for (int i = 1; i < argc; ++i) {
    const Str a = argv[i];
    if (a.size() == 9 && std::equal(a.begin(), a.end(), "--seconds") && i + 1 < argc) {
      seconds = to_num(argv[++i]);
    } else if (a.size() == 7 && std::equal(a.begin(), a.end(), "--chdir") && i + 1 < argc) {
      std::error_code ec;
      std::filesystem::current_path(std::filesystem::path(argv[++i]), ec);
    } else if (a.size() == 15 && std::equal(a.begin(), a.end(), "--rewrite-after") && i + 1 < argc) {
      rewrite_after = to_num(argv[++i]);
    } else if (a.size() == 7 && std::equal(a.begin(), a.end(), "--title") && i + 1 < argc) {
      title = argv[++i];
    } else if (a.size() == 14 && std::equal(a.begin(), a.end(), "--padded-title") && i + 1 < argc) {
      title = argv[++i];
      title_nul_padded = true;
    } else if (a.size() == 14 && std::equal(a.begin(), a.end(), "--rewrite-when") && i + 1 < argc) {
      rewrite_when = argv[++i];
    } else if (a.size() == 7 && std::equal(a.begin(), a.end(), "--child") && i + 1 < argc) {
      for (int k = i + 1; k < argc; ++k) child.emplace_back(argv[k]);
      break;
    }
  }
  if (!child.empty()) start_child(child);
#ifndef _WIN32
  if (!title.empty()) set_title(argc, argv, title, title_nul_padded);
  if (rewrite_after >= 0 && argc > 1) {
    std::this_thread::sleep_for(std::chrono::duration<double>(rewrite_after));
    for (char* c = argv[argc - 1]; *c; ++c) *c = 'x';
    seconds -= rewrite_after;
  }
  if (!rewrite_when.empty() && argc > 1) {
    std::error_code ec;
    while (!std::filesystem::exists(std::filesystem::path(rewrite_when), ec))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (char* c = argv[argc - 1]; *c; ++c) *c = 'x';
  }
#else
  (void)rewrite_after;
  (void)title_nul_padded;
  (void)rewrite_when;
#endif
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return 0;
}
