// One reading of the process table, shared by every detector and by terminal
// identification within one engine tick.
//
// A snapshot is a map from pid to ProcessInfo. pid, ppid, name and
// create_time are read in the walk itself, and so is the command line of a
// process whose name the walk's filter wants (command_line_needed beside the
// detectors' rules); exe, cwd and any other command line are read the first
// time someone asks for them (most processes never need them), from the same
// live process. A snapshot and its records belong to the thread that took it: the
// on-demand reads are not synchronised.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrolin::platform {
class ProcessEnumerator;
}

namespace tavrolin::detection {

using Pid = std::int64_t;

// Reads the attributes that a snapshot fetches on demand. The platform
// enumerator provides one; tests may give their own or none.
class ProcessAttributeReader {
 public:
  virtual ~ProcessAttributeReader() = default;
  virtual std::optional<std::string> exe(Pid pid) const = 0;
  virtual std::optional<std::string> cwd(Pid pid) const = 0;
  virtual std::optional<std::vector<std::string>> cmdline(Pid pid) const = 0;
};

// Names of the JavaScript runtimes that run a tool from a script argument.
inline constexpr std::string_view JS_RUNTIME_NAMES[] = {"bun", "deno", "node"};

// Facts about a process that the matching rule derives from its name and
// arguments; computed once per record and per platform flavour.
struct ProcessMatchFacts {
  bool is_windows = false;
  bool has_daemon_token = false;  // an exact daemon token anywhere in cmdline
  bool is_js_runtime = false;     // the normalised name is bun, deno or node
  std::string norm_name;          // normalize_name(name)
  std::string norm_argv0;         // normalize_name(path_basename(argv[0])), empty without cmdline
};

// One process. Every text is valid UTF-8 (the platform layer converts).
class ProcessInfo {
 public:
  Pid pid = 0;
  Pid ppid = 0;                      // 0 when unreadable
  std::string name;                  // as the OS reports it; empty when unreadable
  double create_time = 0.0;          // seconds since the epoch; 0.0 when unreadable

  ProcessInfo() = default;
  // A record with every attribute known now (fakes, tests).
  ProcessInfo(Pid pid, Pid ppid, std::string name, std::optional<std::string> exe,
              std::vector<std::string> cmdline, double create_time,
              std::optional<std::string> cwd);

  // argv[0] first; empty when unreadable.
  const std::vector<std::string>& cmdline() const;
  // True when the walk left the command line unread because the process's
  // name can match no rule; cmdline() then reads it on demand.
  bool cmdline_deferred() const { return !cmdline_loaded_; }
  void set_cmdline(std::vector<std::string> argv);
  // Leaves the command line to a read through the lazy reader on first use.
  void defer_cmdline();

  // Full executable path; nothing when unreadable.
  const std::optional<std::string>& exe() const;
  // Current working directory; nothing when unreadable (vanished, denied, zombie).
  const std::optional<std::string>& cwd() const;

  // Makes exe() / cwd() read through `reader` on first use.
  void set_lazy_reader(std::shared_ptr<const ProcessAttributeReader> reader);

  // Derived matching facts; cached for the last flavour asked.
  const ProcessMatchFacts& match_facts(bool is_windows) const;

 private:
  mutable std::vector<std::string> cmdline_;
  mutable bool cmdline_loaded_ = true;
  mutable std::optional<std::string> exe_;
  mutable std::optional<std::string> cwd_;
  mutable bool exe_loaded_ = true;
  mutable bool cwd_loaded_ = true;
  std::shared_ptr<const ProcessAttributeReader> reader_;
  mutable std::shared_ptr<ProcessMatchFacts> facts_;
};

using Snapshot = std::map<Pid, ProcessInfo>;

// Whether the walk reads the command line of a process with this OS name; an
// empty filter reads every one.
using CommandLineFilter = std::function<bool(std::string_view name)>;

// Walks the process table once with a fresh enumerator.
Snapshot take_snapshot(const CommandLineFilter& wanted = {});
// Walks it with a long-lived enumerator, which may keep per-process caches
// across ticks (the engine keeps one). The records' on-demand reads keep the
// enumerator alive.
Snapshot take_snapshot(const std::shared_ptr<platform::ProcessEnumerator>& enumerator,
                       const CommandLineFilter& wanted = {});

}  // namespace tavrolin::detection
