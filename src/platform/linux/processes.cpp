// Process enumeration from /proc.
//
// Each walk lists /proc and reads every process's stat (pid, name, state,
// ppid, start tick) and, where the caller's filter wants it, its cmdline (most
// processes can match no rule; an exec changes the name, which the stat read
// sees, so a process is read again once it becomes one that matters). The
// stat and cmdline files of a process
// stay open between walks (up to a bound on descriptors) and are read again
// with pread, which costs one call each instead of open, read and close. A
// read through a kept descriptor of a process that has ended fails; the pid
// is then looked up afresh, so a reused pid is never mistaken for the old
// process. exe and cwd are readlink calls made only on demand.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "platform/process_parsing.h"
#include "platform/processes.h"
#include "tavrolin/util/utf8.h"

namespace tavrolin::platform {
namespace {

// Reads a whole small /proc file into `out` (at most `cap` bytes); false when it
// cannot be opened or read (vanished, denied).
bool read_proc_file(const char* path, std::string& out, std::size_t cap) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[4096];
  bool ok = true;
  while (out.size() < cap) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (got == 0) break;
    out.append(buf, std::size_t(got));
  }
  ::close(fd);
  if (out.size() > cap) out.resize(cap);
  return ok;
}

std::optional<std::string> read_link(const char* path) {
  char buf[PATH_MAX + 1];
  const ssize_t n = ::readlink(path, buf, PATH_MAX);
  if (n <= 0) return std::nullopt;
  return util::sanitize_utf8(std::string_view(buf, std::size_t(n)));
}

// pread of an open /proc file from the start, at most `cap` bytes; false on
// any error. The kernel makes a process's stat and cmdline text whole for each
// read and gives as much of it as was asked for, so a read that gives less is
// the end: no second read only to be told so (which would have the kernel make
// the whole text again, for a stat file, to find its end).
bool pread_all(int fd, std::string& out, std::size_t cap) {
  out.clear();
  char buf[4096];
  while (out.size() < cap) {
    const std::size_t want = std::min(sizeof buf, cap - out.size());
    const ssize_t got = ::pread(fd, buf, want, off_t(out.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      out.clear();
      return false;
    }
    if (got == 0) break;
    out.append(buf, std::size_t(got));
    if (std::size_t(got) < want) break;
  }
  return true;
}

bool parse_pid(const char* s, std::int64_t& pid) {
  if (!*s) return false;
  std::int64_t v = 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
    v = v * 10 + (*s - '0');
    if (v > INT_MAX) return false;
  }
  pid = v;
  return true;
}

class LinuxProcessEnumerator final : public ProcessEnumerator {
 public:
  LinuxProcessEnumerator() {
    ticks_ = ::sysconf(_SC_CLK_TCK);
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0)
      max_open_ = kept_descriptor_cap(rl.rlim_cur == RLIM_INFINITY ? std::nullopt
                                                                   : std::optional<std::uint64_t>(rl.rlim_cur));
    std::string stat;
    if (read_proc_file("/proc/stat", stat, 1 << 20)) boot_time_ = parse_boot_time(stat);
  }

  ~LinuxProcessEnumerator() override {
    for (auto& [pid, fd] : stat_fds_) ::close(fd);
    for (auto& [pid, fd] : cmdline_fds_) ::close(fd);
  }

  std::vector<RawProcess> list(const CommandLineFilter& wanted) override {
    std::vector<RawProcess> out;
    DIR* dir = ::opendir("/proc");
    if (!dir) return out;
    std::unordered_map<std::int64_t, int> next_stat;
    next_stat.reserve(stat_fds_.size() + 16);
    std::unordered_map<std::int64_t, int> next_cmdline;
    next_cmdline.reserve(cmdline_fds_.size() + 16);
    out.reserve(stat_fds_.size() + 16);
    std::string text;
    while (dirent* ent = ::readdir(dir)) {
      std::int64_t pid = 0;
      if (!parse_pid(ent->d_name, pid)) continue;
      if (!read_kept(pid, "stat", 8192, stat_fds_, next_stat, text) || text.empty())
        continue;  // vanished during the walk
      auto st = parse_proc_stat(text);
      if (!st) continue;
      RawProcess rp;
      rp.pid = pid;
      rp.ppid = st->ppid;
      rp.name = st->comm;
      if (boot_time_) rp.create_time = start_time_seconds(*boot_time_, st->start_ticks, ticks_);

      if (is_kernel_thread(*st) || st->state == 'Z') {
        rp.cmdline = std::vector<std::string>{};  // nothing to read
      } else if (wanted && !wanted(st->comm)) {
        rp.cmdline_deferred = true;
      } else if (read_kept(pid, "cmdline", MAX_CMDLINE_BYTES, cmdline_fds_, next_cmdline, text)) {
        rp.cmdline = split_proc_cmdline(text);
      }
      out.push_back(std::move(rp));
    }
    ::closedir(dir);
    // What is left belongs to processes no longer listed.
    for (auto& [pid, fd] : stat_fds_) ::close(fd);
    for (auto& [pid, fd] : cmdline_fds_) ::close(fd);
    stat_fds_ = std::move(next_stat);
    cmdline_fds_ = std::move(next_cmdline);
    return out;
  }

  std::optional<std::vector<std::string>> cmdline(std::int64_t pid) const override {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/cmdline", static_cast<long long>(pid));
    std::string text;
    if (!read_proc_file(path, text, MAX_CMDLINE_BYTES)) return std::nullopt;
    return split_proc_cmdline(text);
  }

  std::optional<std::string> exe(std::int64_t pid) const override {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/exe", static_cast<long long>(pid));
    return read_link(path);
  }

  std::optional<std::string> cwd(std::int64_t pid) const override {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/cwd", static_cast<long long>(pid));
    return read_link(path);
  }

 private:
  // Reads /proc/<pid>/<file> through its kept descriptor, or opens it
  // (keeping the descriptor while under the bound). Moves the descriptor from
  // `kept` to `next`.
  bool read_kept(std::int64_t pid, const char* file, std::size_t cap, std::unordered_map<std::int64_t, int>& kept,
                 std::unordered_map<std::int64_t, int>& next, std::string& text) {
    if (auto it = kept.find(pid); it != kept.end()) {
      const int fd = it->second;
      kept.erase(it);
      if (pread_all(fd, text, cap) && !text.empty()) {
        next.emplace(pid, fd);
        return true;
      }
      ::close(fd);  // that process ended; the pid may name a new one
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/%s", static_cast<long long>(pid), file);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    if (!pread_all(fd, text, cap)) {
      ::close(fd);
      return false;
    }
    if (next.size() < max_open_)
      next.emplace(pid, fd);
    else
      ::close(fd);
    return true;
  }

  long ticks_ = 100;
  std::optional<std::int64_t> boot_time_;
  std::unordered_map<std::int64_t, int> stat_fds_;
  std::unordered_map<std::int64_t, int> cmdline_fds_;
  std::size_t max_open_ = kept_descriptor_cap(1024);
};

}  // namespace

std::unique_ptr<ProcessEnumerator> make_process_enumerator() {
  return std::make_unique<LinuxProcessEnumerator>();
}

std::int64_t current_pid() { return static_cast<std::int64_t>(::getpid()); }


}  // namespace tavrolin::platform
