// Child processes on POSIX: posix_spawn into a new process group, pipes read
// with poll(), the group killed at the end of every run.
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/unique_fd.h"

extern char** environ;

namespace tavrolin::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Stream : CapturedOutput {
  UniqueFd fd;
  std::size_t cap = 0;
  bool open() const { return fd.get() >= 0; }
};

// Reads what is available; closes the stream at end of file or on error.
void drain(Stream& s) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(s.fd.get(), buf, sizeof buf);
    if (n > 0) {
      std::size_t room = s.data.size() < s.cap ? s.cap - s.data.size() : 0;
      std::size_t keep = std::min<std::size_t>(room, static_cast<std::size_t>(n));
      s.data.append(buf, keep);
      if (keep < static_cast<std::size_t>(n)) s.truncated = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    s.fd.reset();  // EOF or a read error
    return;
  }
}

std::vector<std::string> child_environment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    std::string name = entry.substr(0, eq);
    if (overrides.count(name)) continue;
    env.push_back(std::move(entry));
  }
  for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
  return env;
}

std::string describe_start_error(int err, const std::string& program) {
  return std::string(std::strerror(err)) + ": '" + program + "'";
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#else
  (void)pid;
#endif
  return -1;
}

// True once the child has exited (it is left unreaped, so its pid and process
// group id stay ours until waitpid).
bool child_exited(pid_t pid) {
  siginfo_t info{};
  for (;;) {
    int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0) return info.si_pid == pid;
    if (errno == EINTR) continue;
    return true;  // not our child any more: nothing left to wait for
  }
}

int reap(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ChildResult run_child(const ChildRequest& request) {
  ChildResult result;
  if (request.argv.empty() || request.argv[0].empty()) {
    result.outcome = ChildOutcome::StartFailed;
    result.error = "no program to run";
    return result;
  }
  const std::string& program = request.argv[0];
  if (child_runs_cancelled()) return cancelled_child_result(program);

  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    result.error = std::strerror(errno);
    return result;
  }
  Stream out, err;
  out.fd.reset(out_pipe[0]);
  UniqueFd out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    result.error = std::strerror(errno);
    return result;
  }
  err.fd.reset(err_pipe[0]);
  UniqueFd err_w(err_pipe[1]);
  out.cap = err.cap = request.max_output_bytes;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);
  // Descriptors opened elsewhere in the program without close-on-exec must
  // not reach the child either.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (request.working_dir) posix_spawn_file_actions_addchdir_np(&actions, request.working_dir->c_str());
  // Its own process group, so the time-out reaches its children too; default
  // signal handling and an empty mask, whatever this process has set.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (const auto& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = child_environment(request.env_overrides);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  bool has_slash = program.find('/') != std::string::npos;
  int rc = has_slash ? posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data())
                     : posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  out_w.reset();
  err_w.reset();
  if (rc != 0) {
    result.outcome = ChildOutcome::StartFailed;
    result.error = describe_start_error(rc, program);
    return result;
  }

  ::fcntl(out.fd.get(), F_SETFL, ::fcntl(out.fd.get(), F_GETFL) | O_NONBLOCK);
  ::fcntl(err.fd.get(), F_SETFL, ::fcntl(err.fd.get(), F_GETFL) | O_NONBLOCK);
  UniqueFd pidfd(open_pidfd(pid));

  // NaN and non-positive values mean no time-out; longer than a year is a year.
  const bool has_deadline = request.timeout_seconds > 0;
  const double timeout = has_deadline ? std::min(request.timeout_seconds, 365.0 * 86400) : 0.0;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
  bool exited = false, timed_out = false, cancelled = false;

  while (out.open() || err.open() || !exited) {
    if (child_runs_cancelled()) {
      cancelled = true;
      break;
    }
    if (!exited && child_exited(pid)) {
      exited = true;
      // The tool is done: what it left running goes too, which also closes
      // any pipe a grandchild still holds.
      ::kill(-pid, SIGKILL);
      pidfd.reset();
      continue;
    }
    int wait_ms = -1;
    if (has_deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    // Without a pid descriptor, look at the child again every 50 ms.
    if (!exited && pidfd.get() < 0 && (wait_ms < 0 || wait_ms > 50)) wait_ms = 50;
    if (wait_ms < 0 || wait_ms > CANCEL_CHECK_MS) wait_ms = CANCEL_CHECK_MS;
    pollfd fds[3];
    nfds_t n = 0;
    Stream* streams[2] = {nullptr, nullptr};
    for (Stream* s : {&out, &err}) {
      if (s->open()) {
        streams[n] = s;
        fds[n++] = pollfd{s->fd.get(), POLLIN, 0};
      }
    }
    nfds_t pid_index = n;
    if (!exited && pidfd.get() >= 0) fds[n++] = pollfd{pidfd.get(), POLLIN, 0};
    int pr = ::poll(fds, n, wait_ms);
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < pid_index; ++i)
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) drain(*streams[i]);
  }

  if (!exited) ::kill(-pid, SIGKILL);
  // The group was killed while the leader was still unreaped, so its id
  // could not have been reused by then.
  result.exit_code = reap(pid);
  out.fd.reset();
  err.fd.reset();

  finish_child_result(result, request, program, timed_out, out, err, cancelled);
  return result;
}

}  // namespace tavrolin::platform
