#include "tavrolin/detection/redact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "detection/support.h"
#include "tavrolin/detection/process_snapshot.h"
#include "tavrolin/util/strings.h"

namespace tavrolin::detection {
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
      // The value of a flag that takes free text, whatever it looks like.
      {{"claude", "-p", "-hunter2dash"}, "claude -p <redacted>"},
      {{"x", "--prompt", "--secretdash16"}, "x --prompt <redacted>"},
      {{"aider", "-m", "-x", "y"}, "aider -m <redacted> <redacted>"},
      {{"x", "--message", "--"}, "x --message <redacted>"},
      {{"x", "--system-prompt", "-pfoo"}, "x --system-prompt <redacted>"},
      {{"x", "--message", "--model=secret"}, "x --message --model=<redacted>"},
      {{"claude", "-p", "--resume", "0f9c-11", "hi"}, "claude -p --resume 0f9c-11 <redacted>"},
      {{"claude", "-p", "--model", "opus"}, "claude -p --model opus"},
      {{"claude", "-p", "--verbose", "hi"}, "claude -p <redacted> <redacted>"},
      {{"claude", "--verbose", "-c"}, "claude --verbose -c"},
      {{"x", "-v"}, "x -v"},
      // No model, profile or id holds white space: such a value is free text.
      {{"claude", "--resume", "fix the auth token leak in login.py"}, "claude --resume <redacted>"},
      {{"codex", "--profile", "my api key is sk-live-1"}, "codex --profile <redacted>"},
      {{"codex", "--model", "gpt-5\t"}, "codex --model <redacted>"},
      {{"codex", "--profile=my api key"}, "codex <redacted>"},
      {{"claude", "--resume", "0f9c-11", "--model", "opus"}, "claude --resume 0f9c-11 --model opus"},
      // A program path holding white space, followed by arguments, is read as today.
      {{"C:\\Program Files\\Claude\\claude.exe", "-p", "x"}, "claude.exe -p <redacted>"},
  };
  for (const auto& c : cases) EXPECT_EQ(r(c.argv), c.want) << util::join(c.argv, " | ");
}

// A process that wrote its title over its arguments shows the whole line as
// one argument (or one and the empty padding after it): it is split on white
// space before redaction.
TEST(Redact, OneTextCommandLineIsSplitOnWhiteSpace) {
  const struct {
    V argv;
    std::string want;
  } cases[] = {
      {{"claude -p top secret words"}, "claude -p <redacted> <redacted> <redacted>"},
      {{"claude -p top secret words", "", "", ""}, "claude -p <redacted> <redacted> <redacted>"},
      {{"/usr/bin/claude --model opus fix it"}, "claude --model opus <redacted> <redacted>"},
      {{"  claude\t--resume  0f9c-11 \n"}, "claude --resume 0f9c-11"},
      {{"codex --profile=work -c"}, "codex --profile=work -c"},
      {{"node /usr/lib/node_modules/@anthropic-ai/claude-code/cli.js -p hi"}, "node <redacted> -p <redacted>"},
      {{"claude fix src/a.py"}, "claude <redacted> <redacted>"},
      // A path cut at a space: its first piece may end in part of a folder's
      // name (an account name), so the program's name is withheld.
      {{"/home/John Smith/bin/claude -p hi"}, "<redacted> <redacted> -p <redacted>"},
      {{"C:\\Users\\John Smith\\claude.exe"}, "<redacted> <redacted>"},
      {{"C:\\Program Files (x86)\\Tool\\tool.exe --verbose"}, "<redacted> <redacted> <redacted> --verbose"},
      {{"/opt/tool /srv/data -v"}, "tool <redacted> -v"},
      {{"   "}, ""},
      // Without white space, or with a later argument, nothing is split.
      {{"claude"}, "claude"},
      {{"claude", ""}, "claude <redacted>"},
      {{"my tool", "-v"}, "my tool -v"},
  };
  for (const auto& c : cases) EXPECT_EQ(r(c.argv), c.want) << util::join(c.argv, " | ");

  // The limit counts the pieces.
  std::string line = "claude";
  for (int i = 0; i < 25; ++i) line += " -f" + std::to_string(i);
  const auto out = redact_argv({line});
  ASSERT_EQ(out.size(), 21u);
  EXPECT_EQ(out[19], "-f18");
  EXPECT_EQ(out.back(), "...");
}

// The process's own executable or name tells a program path holding white
// space from a title; the executable's path is read only when it decides.
TEST(Redact, ProcessCommandKeepsAProgramPathHoldingWhiteSpace) {
  const std::string path = "C:\\Users\\John Smith\\AppData\\Local\\Claude\\claude.exe";
  const struct {
    ProcessInfo proc;
    std::string want;
  } cases[] = {
      {test::proc(1, 0, "claude.exe", {path}, path), "claude.exe"},
      {test::proc(1, 0, "claude.exe", {path}), "claude.exe"},  // executable unreadable: the name
      {test::proc(1, 0, "other.exe", {path}, "C:\\x\\Claude.EXE"), "claude.exe"},
      {test::proc(1, 0, "claude.exe", {path, "", ""}, path), "claude.exe <redacted> <redacted>"},
      {test::proc(1, 0, "Claude Code.exe", {"C:\\Program Files\\Claude Code.exe"}, "C:\\Program Files\\Claude Code.exe"),
       "Claude Code.exe"},
      // A title: neither the executable nor the name is its last segment.
      {test::proc(1, 0, "claude", {"claude -p top secret words"}, "/usr/bin/node"),
       "claude -p <redacted> <redacted> <redacted>"},
      // Its last segment is the name: no more than the name is kept.
      {test::proc(1, 0, "sleeper", {"/usr/bin/claude fix src/sleeper"}, "/t/other"), "sleeper"},
      // A name holding white space may be the title itself (set as the name too).
      {test::proc(1, 0, "claude -p hi", {"claude -p hi"}, "/usr/bin/node"), "claude -p <redacted>"},
      {test::proc(1, 0, "claude.exe", {path}, "C:\\other\\unrelated.exe"), "claude.exe"},
      {test::proc(1, 0, "x", {path}, "C:\\other\\unrelated.exe"), "<redacted> <redacted>"},
      {test::proc(1, 0, "claude", {"claude", "-p", "hi"}, "/usr/bin/claude"), "claude -p <redacted>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(util::join(redact_command(c.proc), " "), c.want) << c.proc.name << " | " << c.proc.cmdline()[0];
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
    // The program's folder may hold a name of the user's, with a space in it.
    static const V programs = {"/usr/bin/claude", "C:\\x\\codex.exe", "/home/" + S + " x/claude",
                               "C:\\Users\\" + S + " Smith\\codex.exe"};
    V argv{programs[pick(programs.size())]};
    const std::size_t len = 1 + pick(24);
    bool prev_safe = false;  // the previous token is a value-safe flag
    bool prev_free = false;  // the previous token is a flag that takes free text
    for (std::size_t i = 0; i < len; ++i) {
      std::string tok;
      const bool in_range = argv.size() < MAX_ARGV_TOKENS;
      switch (pick(8)) {
        case 0:  // a flag of either list or none
          tok = flags[pick(flags.size())];
          break;
        case 1:  // a positional or value; free text unless after a safe flag
          if (!prev_safe && in_range) {
            tok = pick(2) ? "fix " + S + " now" : S;
            ++planted;
          } else if (in_range && pick(2)) {
            tok = "fix " + S + " now";  // white space: free text even after a safe flag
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
        case 6:  // a prompt that begins with "-" after its flag
          if (prev_free && in_range) {
            tok = (pick(2) ? "-" : "--") + S + (pick(2) ? "dash" : "");
            ++planted;
          } else {
            tok = "word";
          }
          break;
        default:  // a value after a flag, free text unless the flag is safe
          tok = prev_safe ? "plan" : "word";
          break;
      }
      prev_safe = is_value_safe_flag(tok);
      prev_free = std::find(std::begin(ALWAYS_REDACT_FLAGS), std::end(ALWAYS_REDACT_FLAGS), tok) !=
                  std::end(ALWAYS_REDACT_FLAGS);
      argv.push_back(tok);
    }
    if (pick(3) == 0) {
      // A title written over the arguments: one text, perhaps with padding.
      argv = V{util::join(argv, " ")};
      for (std::size_t pad = pick(3); pad > 0; --pad) argv.emplace_back();
    }
    const auto once = redact_argv(argv);
    for (const auto& t : once) ASSERT_EQ(t.find(S), std::string::npos) << util::join(argv, " | ");
    ASSERT_EQ(redact_argv(once), once) << util::join(argv, " | ");
  }
  EXPECT_GT(planted, 1000);
}

}  // namespace
}  // namespace tavrolin::detection
