// Pure parsers behind the process enumerators (no OS calls).
#include "platform/process_parsing.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "tavrolin/util/utf8.h"

namespace tavrolin::platform {
namespace {

// Succeeds only when the whole text is one number in range for T: "12" parses, while "", "12x" and
// " 12" fail. On failure `out` may already hold a partial result, as with "12x", so callers must
// check the return value.
template <typename T>
bool parse_number(std::string_view s, T& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

constexpr std::uint64_t PF_KTHREAD = 0x00200000;

std::string_view util_trim_right(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  // "pid (comm) state ppid ..."; comm may hold spaces and parentheses, so it
  // runs from the first "(" to the last ")".
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  ProcStat st;
  // The space before "(" has to go first, since parse_number rejects trailing characters.
  if (!parse_number(util_trim_right(text.substr(0, open)), st.pid)) return std::nullopt;
  st.comm = util::sanitize_utf8(text.substr(open + 1, close - open - 1));

  // Fields after the name, numbered from 3 (state) as in proc(5).
  std::string_view rest = text.substr(close + 1);
  // Holds fields 3 to 22, so field k sits at index k - 3; anything after the twentieth is not
  // scanned.
  std::string_view fields[20];
  int n = 0;
  std::size_t i = 0;
  while (n < 20 && i < rest.size()) {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\n')) ++i;
    const std::size_t start = i;
    while (i < rest.size() && rest[i] != ' ' && rest[i] != '\n') ++i;
    if (i > start) fields[n++] = rest.substr(start, i - start);
  }
  // Need up to field 22 (starttime): index 22 - 3 = 19.
  if (n < 20) return std::nullopt;
  if (fields[0].size() != 1) return std::nullopt;
  st.state = fields[0][0];
  if (!parse_number(fields[1], st.ppid)) return std::nullopt;
  if (!parse_number(fields[9 - 3], st.flags)) return std::nullopt;
  if (!parse_number(fields[22 - 3], st.start_ticks)) return std::nullopt;
  return st;
}

bool is_kernel_thread(const ProcStat& stat) { return (stat.flags & PF_KTHREAD) != 0; }

std::vector<std::string> split_proc_cmdline(std::string_view bytes, std::size_t max_args) {
  std::vector<std::string> out;
  // The cut may fall inside an argument or a UTF-8 sequence; the last argument is then shortened
  // and still passes through sanitize_utf8.
  if (bytes.size() > MAX_CMDLINE_BYTES) bytes = bytes.substr(0, MAX_CMDLINE_BYTES);
  std::size_t start = 0;
  while (start < bytes.size() && out.size() < max_args) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    out.push_back(util::sanitize_utf8(bytes.substr(start, end - start)));
    // Steps over the NUL. "a\0\0b\0" gives "a", "" and "b": an empty argument in the middle is
    // kept, while the final NUL leaves start at the end and adds nothing.
    start = end + 1;
  }
  return out;
}

// Walks the text line by line, with or without a final newline. The first "btime " line decides:
// if its number does not parse, later lines are not tried.
std::optional<std::int64_t> parse_boot_time(std::string_view proc_stat) {
  std::size_t pos = 0;
  while (pos < proc_stat.size()) {
    std::size_t end = proc_stat.find('\n', pos);
    if (end == std::string_view::npos) end = proc_stat.size();
    std::string_view line = proc_stat.substr(pos, end - pos);
    if (line.starts_with("btime ")) {
      std::int64_t v = 0;
      if (parse_number(util_trim_right(line.substr(6)), v)) return v;
      return std::nullopt;
    }
    pos = end + 1;
  }
  return std::nullopt;
}

double start_time_seconds(std::int64_t boot_time, std::uint64_t start_ticks, long ticks_per_second) {
  // Keeps the division below away from zero when the tick rate is unknown. Boot time 1000 with 250
  // ticks at 100 per second gives 1002.5.
  if (ticks_per_second <= 0) ticks_per_second = 100;
  return double(boot_time) + double(start_ticks) / double(ticks_per_second);
}

namespace {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

// One argument of a Windows command line from `i`, which it leaves after the
// argument: it ends at the first space or tab outside quotes, and quotes
// toggle. The program name (the first) takes backslashes literally; every
// later argument reads 2n backslashes before a quote as n and the quote as a
// toggle, 2n+1 as n and a literal quote, and "" inside quotes as one quote.
std::u16string windows_argument(std::u16string_view line, std::size_t& i, bool program_name) {
  const std::size_t n = line.size();
  std::u16string arg;
  bool quoted = false;
  while (i < n) {
    const char16_t c = line[i];
    if (c == u'\\' && !program_name) {
      std::size_t slashes = 0;
      while (i < n && line[i] == u'\\') {
        ++slashes;
        ++i;
      }
      if (i < n && line[i] == u'"') {
        arg.append(slashes / 2, u'\\');
        if (slashes % 2 == 1) {
          arg.push_back(u'"');
          ++i;
        }
      } else {
        arg.append(slashes, u'\\');
      }
      continue;
    }
    if (c == u'"') {
      if (!program_name && quoted && i + 1 < n && line[i + 1] == u'"') {
        // "" inside a quoted run: a literal quote; the run goes on.
        arg.push_back(u'"');
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    if (!quoted && is_blank(c)) break;
    arg.push_back(c);
    ++i;
  }
  while (i < n && is_blank(line[i])) ++i;
  return arg;
}

}  // namespace

std::vector<std::u16string> split_windows_command_line(std::u16string_view line, std::size_t max_args) {
  std::vector<std::u16string> out;
  if (line.size() > MAX_CMDLINE_BYTES / 2) line = line.substr(0, MAX_CMDLINE_BYTES / 2);
  if (line.empty()) return out;
  std::size_t i = 0;
  out.push_back(windows_argument(line, i, true));
  while (i < line.size() && out.size() < max_args) out.push_back(windows_argument(line, i, false));
  return out;
}

std::size_t kept_descriptor_cap(std::optional<std::uint64_t> soft_limit) {
  if (!soft_limit) return MAX_KEPT_DESCRIPTORS;
  // An eighth of the limit for each kind: 1024 gives 128, and from 65536 upwards the fixed maximum
  // applies. The minimum is taken in 64 bits, before narrowing to size_t.
  return std::size_t(std::min<std::uint64_t>(MAX_KEPT_DESCRIPTORS, *soft_limit / 8));
}

}  // namespace tavrolin::platform
