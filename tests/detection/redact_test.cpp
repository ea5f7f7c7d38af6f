#include "tavrolin/redact.h"

#include <gtest/gtest.h>

#include <random>

#include "tavrolin/util/strings.h"

namespace tavrolin {
namespace {

using V = std::vector<std::string>;

std::string r(const V& argv) { return util::join(redact_argv(argv), " "); }

TEST(Redact, Table) {
  const struct {
    V argv;
    std::string want;
  } cases[] = {
      {{"claude", "-p", "fix the login bug"}, "claude -p <redacted>"},
      {{"codex", "--model", "gpt-5", "write tests"}, "codex --model gpt-5 <redacted>"},
      {{"codex", "--model=gpt-5", "x"}, "codex --model=gpt-5 <redacted>"},
      {{"aider", "-m", "text"}, "aider -m <redacted>"},
      {{"aider", "-m=text"}, "aider -m=<redacted>"},
      {{"x", "--message=hello"}, "x --message=<redacted>"},
      {{"x", "--api-key=value"}, "x --api-key=<redacted>"},
      {{"x", "--api-key", "value"}, "x --api-key <redacted>"},
      {{"x", "--model", "a", "b"}, "x --model a <redacted>"},
      {{"claude", "--resume", "0f9c-11"}, "claude --resume 0f9c-11"},
      {{"claude", "--resume=0f9c-11"}, "claude --resume=0f9c-11"},
      {{"x", "-", "v"}, "x - <redacted>"},
      {{"x", "--", "v"}, "x -- <redacted>"},
      {{"/usr/local/bin/claude"}, "claude"},
      {{"C:\\Tools\\claude.exe", "-c"}, "claude.exe -c"},
      {{}, ""},
      {{"x", "--verbose", "--model", "m", "--permission-mode", "plan", "file.txt"},
       "x --verbose --model m --permission-mode plan <redacted>"},
      // A prompt that begins with a dash is still a value when it holds white space.
      {{"claude", "-p", "- fix the login bug"}, "claude -p <redacted>"},
      {{"claude", "- fix the login bug"}, "claude <redacted>"},
      {{"codex", "--model", "-fast model"}, "codex --model <redacted>"},
      // Text glued to an always-redacted short flag.
      {{"claude", "-pfix-the-bug"}, "claude -p<redacted>"},
      {{"aider", "-mrefactor"}, "aider -m<redacted>"},
      {{"claude", "-pfix=this"}, "claude -p<redacted>"},
      {{"claude", "-p=fix this"}, "claude <redacted>"},
      {{"claude", "-p=fix"}, "claude -p=<redacted>"},
      {{"x", "--print"}, "x --print"},
      {{"x", "-v"}, "x -v"},
  };
  for (const auto& c : cases) EXPECT_EQ(r(c.argv), c.want) << util::join(c.argv, " | ");
}

TEST(Redact, LengthLimit) {
  V twenty{"x"};
  for (int i = 1; i < 20; ++i) twenty.push_back("-f" + std::to_string(i));
  auto out = redact_argv(twenty);
  EXPECT_EQ(out.size(), 20u);
  EXPECT_NE(out.back(), "...");
  twenty.push_back("-f20");
  out = redact_argv(twenty);
  ASSERT_EQ(out.size(), 21u);
  EXPECT_EQ(out[19], "-f19");
  EXPECT_EQ(out.back(), "...");
}

TEST(Redact, InputUnchanged) {
  const V argv{"claude", "-p", "secret"};
  V copy = argv;
  redact_argv(copy);
  EXPECT_EQ(copy, argv);
}

// Random argument vectors with a sentinel planted wherever free text may
// stand: the sentinel never survives, and redacting twice changes nothing.
TEST(Redact, PropertySentinelNeverSurvives) {
  const std::string S = "SENTINEL";
  const std::vector<std::string> flags = {"-m", "--model", "--config", "--effort", "--resume", "--profile",
                                          "--provider", "--input-format", "--output-format", "--permission-mode",
                                          "--reasoning-effort", "-p", "--print", "--prompt", "--message",
                                          "--message-file", "--system-prompt", "--append-system-prompt",
                                          "--api-key", "-v", "-", "--", "--verbose", "-c"};
  std::mt19937 rng(20261220);
  auto pick = [&](std::size_t n) { return std::size_t(rng() % n); };
  int planted = 0;
  for (int iter = 0; iter < 4000; ++iter) {
    V argv{pick(2) ? "/usr/bin/claude" : "C:\\x\\codex.exe"};
    const std::size_t len = 1 + pick(24);
    bool prev_safe = false;  // the previous token is a value-safe flag
    for (std::size_t i = 0; i < len; ++i) {
      std::string tok;
      const bool in_range = argv.size() < MAX_ARGV_TOKENS;
      switch (pick(7)) {
        case 0:  // a flag of either list or none
          tok = flags[pick(flags.size())];
          break;
        case 1:  // a positional or value; free text unless after a safe flag
          if (!prev_safe && in_range) {
            tok = pick(2) ? "fix " + S + " now" : S;
            ++planted;
          } else {
            tok = "model-x";
          }
          break;
        case 2: {  // name=value whose name is not value-safe
          static const V names = {"-m", "-p", "--message", "--prompt", "--api-key", "--x", "-"};
          tok = names[pick(names.size())] + "=" + S;
          ++planted;
          break;
        }
        case 3:  // text glued to -p or -m
          tok = std::string(pick(2) ? "-p" : "-m") + S;
          ++planted;
          break;
        case 4:  // a dash token holding spaces
          tok = "-" + std::string(pick(2) ? "-" : "") + " " + S + " text";
          ++planted;
          break;
        case 5:  // a value-safe name=value (kept, no sentinel)
          tok = "--model=gpt";
          break;
        default:  // a value after a flag, free text unless the flag is safe
          tok = prev_safe ? "plan" : "word";
          break;
      }
      prev_safe = is_value_safe_flag(tok);
      argv.push_back(tok);
    }
    const auto once = redact_argv(argv);
    for (const auto& t : once) ASSERT_EQ(t.find(S), std::string::npos) << util::join(argv, " | ");
    ASSERT_EQ(redact_argv(once), once) << util::join(argv, " | ");
  }
  EXPECT_GT(planted, 1000);
}

}  // namespace
}  // namespace tavrolin
