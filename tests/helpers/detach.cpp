// Starts a program so that it is not a child of the caller, and prints its pid.
//
//   detach [--cwd DIR] PROGRAM ARGS...   prints "<pid>\n" once PROGRAM runs
//
// --cwd starts PROGRAM in DIR (before it runs, so there is no window in
// which it has another working folder).
// Linux: forks; the child starts a new session and execs PROGRAM. The pid is
// printed once the exec has happened (a close-on-exec pipe tells), so the
// caller never sees the launcher's own command line under that pid. detach
// then stays as the program's parent and reaps it, and exits with it: the
// program is the caller's grandchild and never left as a zombie, even where
// the system's init does not reap orphans.
// Windows: creates the process without a console and exits at once; the
// program's parent pid is then a process that no longer exists.
// Exit status 127 (and no pid) when PROGRAM cannot be started.
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "windows_command_line.h"
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  const wchar_t* cwd = nullptr;
  if (argc >= 3 && std::wstring(argv[1]) == L"--cwd") {
    cwd = argv[2];
    argv += 2;
    argc -= 2;
  }
  if (argc < 2) return 2;
  std::wstring line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? L" " : L"") + tavrolin::test::quote_windows_arg(argv[i]);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // No standard handles: the program must not keep the caller's output open.
  si.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(argv[1], line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP,
                      nullptr, cwd, &si, &pi))
    return 127;
  std::printf("%lu\n", static_cast<unsigned long>(pi.dwProcessId));
  std::fflush(stdout);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}
#else
int main(int argc, char** argv) {
  const char* cwd = nullptr;
  if (argc >= 3 && std::string(argv[1]) == "--cwd") {
    cwd = argv[2];
    argv += 2;
    argc -= 2;
  }
  if (argc < 2) return 2;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 127;
  const pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    close(fds[0]);
    setsid();
    // The program must not hold our output open: the caller reads it to the end.
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, 1);
      if (null_fd > 2) close(null_fd);
    }
    if (!cwd || chdir(cwd) == 0) execv(argv[1], argv + 1);
    const char bad = 1;
    (void)!write(fds[1], &bad, 1);
    _exit(127);
  }
  close(fds[1]);
  char c;
  ssize_t n;
  do {
    n = read(fds[0], &c, 1);
  } while (n < 0 && errno == EINTR);
  close(fds[0]);
  if (n > 0) {  // the exec failed
    waitpid(pid, nullptr, 0);
    return 127;
  }
  std::printf("%d\n", static_cast<int>(pid));
  std::fflush(stdout);
  // Stay as the program's parent, and leave with it.
  fclose(stdout);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}
#endif
