// Process enumeration: the OS side of a process snapshot.
//
// The walk returns raw records for every process visible to the current user;
// attributes that cannot be read (access denied, zombie) come back absent and a
// process that vanishes during the walk is skipped. exe and cwd are separate,
// on-demand reads, and so is the command line of a process whose name the
// caller's filter does not want read in the walk. Every text is valid UTF-8 at
// this boundary: invalid bytes (Linux) and lone surrogates (Windows) become
// U+FFFD. Nothing here throws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrolin::platform {

struct RawProcess {
  std::int64_t pid = 0;
  std::optional<std::int64_t> ppid;
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> cmdline;
  std::optional<double> create_time;  // seconds since the epoch
  bool cmdline_deferred = false;      // not read in the walk (filtered out): ask cmdline()
};

// Whether the walk reads the command line of a process with this OS name (the
// name as the walk reports it). An empty filter reads every command line.
using CommandLineFilter = std::function<bool(std::string_view name)>;

// One instance per thread that takes snapshots. It may cache what cannot change
// for a living process between walks (keyed on pid and creation time), so a
// long-lived instance makes repeated walks cheaper.
class ProcessEnumerator {
 public:
  virtual ~ProcessEnumerator() = default;
  virtual std::vector<RawProcess> list(const CommandLineFilter& wanted) = 0;
  std::vector<RawProcess> list() { return list(CommandLineFilter{}); }
  // The command line read now; nothing when unreadable.
  virtual std::optional<std::vector<std::string>> cmdline(std::int64_t pid) const = 0;
  virtual std::optional<std::string> exe(std::int64_t pid) const = 0;
  virtual std::optional<std::string> cwd(std::int64_t pid) const = 0;
};

// The implementation for this OS.
std::unique_ptr<ProcessEnumerator> make_process_enumerator();

// This program's own process id.
std::int64_t current_pid();

// (Whether this is the Windows build: is_windows() in platform/environment.h.)

}  // namespace tavrolin::platform
