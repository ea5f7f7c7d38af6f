// Pure parsers for what the process enumerators read from the OS, kept apart
// from the reading so that they are tested with plain strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrolin::platform {

// The fields of /proc/<pid>/stat that a snapshot needs.
struct ProcStat {
  std::int64_t pid = 0;
  std::string comm;  // between the first "(" and the LAST ")"; valid UTF-8
  char state = '?';
  std::int64_t ppid = 0;
  std::uint64_t flags = 0;
  std::uint64_t start_ticks = 0;  // field 22: clock ticks after boot
};

// Nothing when the text is not a stat line (too few fields, no parentheses,
// a number that does not parse).
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// True for a kernel thread (PF_KTHREAD in the stat flags): it has no command
// line, executable or working directory to read.
bool is_kernel_thread(const ProcStat& stat);

// /proc/<pid>/cmdline: NUL-separated arguments. A trailing NUL ends the last
// argument; a process that rewrote its arguments into one space-separated text
// (no NUL at all) yields that text as one argument. At most `max_args`
// arguments are kept. Each argument is made valid UTF-8.
std::vector<std::string> split_proc_cmdline(std::string_view bytes, std::size_t max_args = 4096);

// "btime" of /proc/stat: boot time in seconds since the epoch.
std::optional<std::int64_t> parse_boot_time(std::string_view proc_stat);

// Creation time in seconds since the epoch from the boot time and the start
// tick count.
double start_time_seconds(std::int64_t boot_time, std::uint64_t start_ticks, long ticks_per_second);

// Splits a Windows command line into arguments by the rules CommandLineToArgvW
// follows: the program name ends at the first white space outside quotes and
// takes quotes literally apart from toggling; later arguments treat 2n
// backslashes before a quote as n backslashes and a quote, 2n+1 as n and a
// literal quote, and "" inside a quoted run as a literal quote. At most
// `max_args` arguments are kept.
std::vector<std::u16string> split_windows_command_line(std::u16string_view line,
                                                       std::size_t max_args = 4096);

// How many /proc descriptors of one kind (stat, cmdline) a walk keeps open
// between walks, given the soft limit of open files (nothing: unlimited). Two
// kinds stay within a quarter of the limit; the agent raises the limit at
// start so that this covers 5,000 processes.
std::size_t kept_descriptor_cap(std::optional<std::uint64_t> soft_limit);
inline constexpr std::size_t MAX_KEPT_DESCRIPTORS = 8192;

// Bounds on what is read from another process's memory, so that a process that
// rewrote its parameters to absurd lengths cannot stall or overflow the reader.
inline constexpr std::size_t MAX_CMDLINE_BYTES = 128 * 1024;
inline constexpr std::size_t MAX_PATH_BYTES = 64 * 1024;

}  // namespace tavrolin::platform
