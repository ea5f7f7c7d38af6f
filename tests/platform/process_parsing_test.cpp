/*
 * Feeds made-up text to the parsers for Linux process data and for Windows command lines, so no
 * real process is involved. stat_line builds a well-formed stat line whose fields the tests vary,
 * while malformed lines are written out by hand. The command-line tests compare whole argument
 * lists, including quoting and size limits. A last test throws random input at the parsers and
 * checks only that their text is valid Unicode.
 */
#include "platform/process_parsing.h"

#include <gtest/gtest.h>

#include <random>

#include "tavrolin/util/utf8.h"

namespace tavrolin::platform {
namespace {

// The pid is fixed at 4242. The name goes in unescaped, as the kernel writes it, so it may itself
// hold parentheses and blanks.
std::string stat_line(const std::string& comm, char state = 'S', int ppid = 77, unsigned long long start = 12345,
                      unsigned long flags = 4194560) {
  // Fields 3..22 of proc(5): state ppid pgrp session tty tpgid flags minflt
  // cminflt majflt cmajflt utime stime cutime cstime priority nice threads
  // itrealvalue starttime, then more.
  return "4242 (" + comm + ") " + std::string(1, state) + " " + std::to_string(ppid) + " 1 1 0 -1 " +
         std::to_string(flags) + " 10 0 0 0 5 3 0 0 20 0 1 0 " + std::to_string(start) + " 1000 200 18446744073709551615\n";
}

// The name can contain anything, even text that looks like the fields after it. With "x) S 1 2 3",
// stopping at the first closing parenthesis would give the name "x" and the parent 1 instead of
// 77.
TEST(ProcStatParse, NameRunsFromFirstOpenToLastCloseParenthesis) {
  const struct {
    std::string comm;
  } cases[] = {{"claude"}, {"my tool"}, {"a) b (c"}, {"))"}, {"(x)"}, {""}, {"x) S 1 2 3"}};
  for (const auto& c : cases) {
    auto st = parse_proc_stat(stat_line(c.comm));
    ASSERT_TRUE(st) << c.comm;
    EXPECT_EQ(st->comm, c.comm);
    EXPECT_EQ(st->pid, 4242);
    EXPECT_EQ(st->state, 'S');
    EXPECT_EQ(st->ppid, 77);
    EXPECT_EQ(st->start_ticks, 12345u);
    EXPECT_FALSE(is_kernel_thread(*st));
  }
}

TEST(ProcStatParse, KernelThreadZombieAndInvalidBytes) {
  auto k = parse_proc_stat(stat_line("kworker/0:1", 'I', 2, 5, 0x04208060));
  ASSERT_TRUE(k);
  EXPECT_TRUE(is_kernel_thread(*k));
  auto z = parse_proc_stat(stat_line("claude", 'Z'));
  ASSERT_TRUE(z);
  EXPECT_EQ(z->state, 'Z');
  // Invalid bytes in a name do not reject the line; they are replaced and the readable start is
  // kept.
  auto bad = parse_proc_stat(stat_line("ab\xff\xfe"));
  ASSERT_TRUE(bad);
  EXPECT_TRUE(util::is_valid_utf8(bad->comm));
  EXPECT_EQ(bad->comm.substr(0, 2), "ab");
}

TEST(ProcStatParse, MalformedLinesGiveNothing) {
  // In turn: an empty line, no parentheses, an unclosed name, a pid that is no number, too few
  // fields, a parent that is no number, and a closing parenthesis ahead of the opening one.
  for (std::string s : {std::string(""), std::string("4242 claude S 1"), std::string("4242 (claude"),
                        std::string("x (claude) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5"),
                        std::string("4242 (claude) S 1 1"), std::string("4242 (claude) S abc 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5"),
                        std::string(")4242 (")}) {
    EXPECT_FALSE(parse_proc_stat(s)) << s;
  }
}

TEST(ProcCmdline, SplitsOnNulAndSanitises) {
  using V = std::vector<std::string>;
  // The explicit length is needed because a string built from a bare literal would stop at the
  // first NUL. Each NUL ends an argument, so the last of the two in a row yields an empty one.
  EXPECT_EQ(split_proc_cmdline(std::string("node\0/a/cli.js\0-p\0\0", 19)), (V{"node", "/a/cli.js", "-p", ""}));
  EXPECT_EQ(split_proc_cmdline(std::string("claude\0", 7)), (V{"claude"}));
  EXPECT_EQ(split_proc_cmdline(""), V{});
  // A process that rewrote its title into one text has no NUL at all.
  EXPECT_EQ(split_proc_cmdline("claude --resume abc"), (V{"claude --resume abc"}));
  auto v = split_proc_cmdline(std::string("x\0\xff\xfe\0", 5));
  ASSERT_EQ(v.size(), 2u);
  EXPECT_TRUE(util::is_valid_utf8(v[1]));
  // The second parameter limits the number of arguments; those beyond it are dropped, not joined
  // to the last.
  EXPECT_EQ(split_proc_cmdline(std::string("a\0b\0c\0", 6), 2), (V{"a", "b"}));
}

TEST(ProcBootTime, ReadsBtimeAndComputesStart) {
  EXPECT_EQ(parse_boot_time("cpu  1 2 3\nintr 5\nbtime 1700000000\nprocesses 9\n"), 1700000000);
  EXPECT_FALSE(parse_boot_time("cpu 1 2\n"));
  EXPECT_FALSE(parse_boot_time("btime x\n"));
  // 250 ticks at 100 per second are 2.5 seconds after boot.
  EXPECT_DOUBLE_EQ(start_time_seconds(1700000000, 250, 100), 1700000002.5);
}

std::vector<std::u16string> split(std::u16string_view s) { return split_windows_command_line(s); }

// The program name follows rules of its own. In later arguments backslashes count only before a
// quote: each pair gives one backslash, and an odd one left over makes the quote literal.
TEST(WindowsCommandLine, FollowsTheArgvRules) {
  using V = std::vector<std::u16string>;
  const struct {
    std::u16string line;
    V want;
  } cases[] = {
      {u"claude.exe -p hello", {u"claude.exe", u"-p", u"hello"}},
      {u"\"C:\\Program Files\\node.exe\" cli.js", {u"C:\\Program Files\\node.exe", u"cli.js"}},
      // The program name takes backslashes literally, even before a quote.
      {u"C:\\a\\b\\\"x y\" z", {u"C:\\a\\b\\x y", u"z"}},
      {u"a \"b c\" d", {u"a", u"b c", u"d"}},
      {u"a \\\\\\\"b", {u"a", u"\\\"b"}},        // 3 backslashes + quote -> \ and "
      {u"a \\\\\"b c\"", {u"a", u"\\b c"}},       // 2 backslashes + quote -> \ and toggle
      {u"a b\\c\\\\d", {u"a", u"b\\c\\\\d"}},    // backslashes without a quote stay
      {u"a \"b\"\"c\"", {u"a", u"b\"c"}},        // "" inside quotes
      {u"a   \t b", {u"a", u"b"}},
      {u"a \"\"", {u"a", u""}},
      {u"a \"unterminated text", {u"a", u"unterminated text"}},
      {u"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.line), c.want) << util::utf16_to_utf8(c.line);
}

TEST(WindowsCommandLine, AbsurdLengthsAreBounded) {
  std::u16string huge(2'000'000, u'a');
  // A blank at every third place makes more than 600,000 tiny arguments, so the limit on their
  // number is put to the test as well as the one on size.
  for (std::size_t i = 0; i < huge.size(); i += 3) huge[i] = u' ';
  auto args = split_windows_command_line(huge);
  EXPECT_LE(args.size(), 4096u);
  std::size_t total = 0;
  for (auto& a : args) total += a.size();
  // The limit is in bytes, and a UTF-16 unit takes two.
  EXPECT_LE(total * 2, MAX_CMDLINE_BYTES);
}

// Hostile bytes: the parsers never crash and every text they return is UTF-8.
TEST(ProcParsers, RandomInputIsHandled) {
  // The fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  const std::string alphabet = std::string("0123456789 ()SZ\n\0\xff\xc3\xed-", 20);
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    const std::size_t len = rng() % 200;
    // Three of four bytes come from characters that matter to the parsers, which gets further into
    // them than pure noise would; the rest are arbitrary.
    for (std::size_t k = 0; k < len; ++k) s.push_back(rng() % 4 ? alphabet[rng() % alphabet.size()] : char(rng()));
    // Rejecting the line is a fine result; only a name that is returned gets checked.
    if (auto st = parse_proc_stat(s)) {
      EXPECT_TRUE(util::is_valid_utf8(st->comm));
    }
    for (const auto& a : split_proc_cmdline(s)) EXPECT_TRUE(util::is_valid_utf8(a));
    std::u16string w;
    // About a third of the units are arbitrary and may be lone surrogates, which have no direct
    // UTF-8 form.
    for (std::size_t k = 0; k < len; ++k) w.push_back(rng() % 3 ? u"a \"\\\t"[rng() % 5] : char16_t(rng()));
    for (const auto& a : split_windows_command_line(w)) EXPECT_TRUE(util::is_valid_utf8(util::utf16_to_utf8(a)));
  }
}

}  // namespace
}  // namespace tavrolin::platform
