// Process enumeration from /proc.
//
// Each walk lists /proc, reads every process's stat (pid, name, state, ppid,
// start tick) and its cmdline. The command line of a living process is kept
// between walks while its pid, start tick and name stay the same (an exec
// changes the name), so an unchanged process costs one small read per walk.
// exe and cwd are readlink calls made only on demand. The stat file of a
// process stays open between walks (up to a bound on descriptors) and is read
// again with pread: a read of a process that has ended fails, and the pid is
// then looked up afresh, so a reused pid is never mistaken for the old process.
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

// pread of an open /proc file from the start; false on any error.
bool pread_all(int fd, std::string& out, std::size_t cap) {
  out.resize(cap);
  std::size_t total = 0;
  while (total < cap) {
    const ssize_t got = ::pread(fd, out.data() + total, cap - total, off_t(total));
    if (got < 0) {
      if (errno == EINTR) continue;
      out.clear();
      return false;
    }
    if (got == 0) break;
    total += std::size_t(got);
  }
  out.resize(total);
  return total > 0;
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
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
      max_open_ = std::min<std::size_t>(1024, std::size_t(rl.rlim_cur) / 4);
    std::string stat;
    if (read_proc_file("/proc/stat", stat, 1 << 20)) boot_time_ = parse_boot_time(stat);
  }

  ~LinuxProcessEnumerator() override {
    for (auto& [pid, fd] : stat_fds_) ::close(fd);
  }

  std::vector<RawProcess> list() override {
    std::vector<RawProcess> out;
    DIR* dir = ::opendir("/proc");
    if (!dir) return out;
    std::unordered_map<std::int64_t, Cached> next;
    next.reserve(cache_.size() + 16);
    std::unordered_map<std::int64_t, int> next_fds;
    next_fds.reserve(stat_fds_.size() + 16);
    out.reserve(cache_.size() + 16);
    std::string text;
    char path[64];
    while (dirent* ent = ::readdir(dir)) {
      std::int64_t pid = 0;
      if (!parse_pid(ent->d_name, pid)) continue;
      if (!read_stat(pid, text, next_fds)) continue;  // vanished during the walk
      auto st = parse_proc_stat(text);
      if (!st) continue;
      RawProcess rp;
      rp.pid = pid;
      rp.ppid = st->ppid;
      rp.name = st->comm;
      if (boot_time_) rp.create_time = start_time_seconds(*boot_time_, st->start_ticks, ticks_);

      if (is_kernel_thread(*st) || st->state == 'Z') {
        rp.cmdline = std::vector<std::string>{};  // nothing to read
      } else {
        auto it = cache_.find(pid);
        if (it != cache_.end() && it->second.start_ticks == st->start_ticks && it->second.comm == st->comm &&
            !it->second.cmdline.empty()) {
          rp.cmdline = it->second.cmdline;
        } else {
          std::snprintf(path, sizeof path, "/proc/%lld/cmdline", static_cast<long long>(pid));
          if (read_proc_file(path, text, MAX_CMDLINE_BYTES)) rp.cmdline = split_proc_cmdline(text);
        }
        if (rp.cmdline && !rp.cmdline->empty())
          next.emplace(pid, Cached{st->start_ticks, st->comm, *rp.cmdline});
      }
      out.push_back(std::move(rp));
    }
    ::closedir(dir);
    for (auto& [pid, fd] : stat_fds_) ::close(fd);  // processes no longer listed
    stat_fds_ = std::move(next_fds);
    cache_ = std::move(next);
    return out;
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
  // Reads the stat of `pid` through its kept descriptor, or opens it (keeping
  // the descriptor while under the bound). Moves the descriptor to `next`.
  bool read_stat(std::int64_t pid, std::string& text, std::unordered_map<std::int64_t, int>& next) {
    if (auto it = stat_fds_.find(pid); it != stat_fds_.end()) {
      const int fd = it->second;
      stat_fds_.erase(it);
      if (pread_all(fd, text, 8192)) {
        next.emplace(pid, fd);
        return true;
      }
      ::close(fd);  // that process ended; the pid may name a new one
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    if (!pread_all(fd, text, 8192)) {
      ::close(fd);
      return false;
    }
    if (next.size() < max_open_)
      next.emplace(pid, fd);
    else
      ::close(fd);
    return true;
  }

  struct Cached {
    std::uint64_t start_ticks;
    std::string comm;
    std::vector<std::string> cmdline;
  };
  long ticks_ = 100;
  std::optional<std::int64_t> boot_time_;
  std::unordered_map<std::int64_t, Cached> cache_;
  std::unordered_map<std::int64_t, int> stat_fds_;
  std::size_t max_open_ = 256;
};

}  // namespace

std::unique_ptr<ProcessEnumerator> make_process_enumerator() {
  return std::make_unique<LinuxProcessEnumerator>();
}

std::int64_t current_pid() { return static_cast<std::int64_t>(::getpid()); }


}  // namespace tavrolin::platform
