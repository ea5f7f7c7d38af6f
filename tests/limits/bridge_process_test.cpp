// The built bridge as Claude Code runs it: input on standard input, one line
// on standard output, exit code 0 whatever came in; the reading recorded in
// the data folder only when it changed, and nothing else of the input kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/local_time.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "tavrolin/limits/limit_files.h"
#include "tavrolin/records/build_config.h"
#include "tavrolin/util/fs.h"

namespace tavrolin::test {
namespace {

namespace fs = std::filesystem;
using limits::CLAUDE_LIMITS_FILE;

std::string bridge_path() { return std::string(TAVROLIN_TEST_BINARY_DIR) + "/bin/tavrolin-statusline" + exe_suffix(); }

// Sets the variable in this test process; the bridge inherits it.
void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

enum class InputKind {
  File,          // standard input is a file holding the input
  ClosedPipe,    // a pipe: the input is written, then the pipe is closed
  OpenPipe,      // a pipe: the input is written and the pipe left open until the bridge has ended
};

struct BridgeRun {
  int exit_code = -1;
  std::string output;
};

// The built bridge as a real process, its standard output into a file in `work`.
BridgeRun run_bridge(const std::string& input, InputKind kind, const std::string& work,
                     const std::vector<std::string>& args = {}) {
  // Files of their own for each run: on Windows a child that has ended may
  // still hold its handles for a moment, and a file it holds cannot be replaced.
  static int runs = 0;
  const std::string n = std::to_string(runs++);
  const fs::path in_path = util::path_from_utf8(work) / ("bridge-in-" + n + ".json");
  const fs::path out_path = util::path_from_utf8(work) / ("bridge-out-" + n + ".txt");
  util::write_file(in_path, input);
  ChildStdio io;
  if (kind == InputKind::File)
    io.input_file = util::path_to_utf8(in_path);
  else
    io.input_pipe = true;
  io.output_file = util::path_to_utf8(out_path);
  BridgeRun run;
  std::vector<std::string> argv = {bridge_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  TestProcess bridge = launch_child(argv, io);
  if (kind != InputKind::File) {
    bridge.write_input(input);
    if (kind == InputKind::ClosedPipe) bridge.close_input();
  }
  run.exit_code = bridge.wait_exit(120).value_or(-1);
  run.output = util::read_file(out_path).value_or("");
  return run;
}

// Recorded the way Claude Code writes its status-line input (compact JSON).
const std::string kWithLimits =
    R"({"session_id":"5f0c2a7e-1b7d-4c1e-9a0e-2d4b6f8a9c11","transcript_path":"/home/u/.claude/projects/-src-app/5f0c2a7e-1b7d-4c1e-9a0e-2d4b6f8a9c11.jsonl","cwd":"/src/app","model":{"id":"claude-opus-4-7","display_name":"Opus"},"workspace":{"current_dir":"/src/app","project_dir":"/src/app"},"version":"2.1.121","output_style":{"name":"default"},"cost":{"total_cost_usd":0.3512,"total_duration_ms":45000,"total_api_duration_ms":2300,"total_lines_added":12,"total_lines_removed":3},"exceeds_200k_tokens":false,"rate_limits":{"five_hour":{"used_percentage":62,"resets_at":4102444800},"seven_day":{"used_percentage":41,"resets_at":4102704000}}})";
const std::string kWithoutLimits =
    R"({"session_id":"0b1d","transcript_path":"/home/u/.claude/projects/-src-app/0b1d.jsonl","cwd":"/src/app","model":{"id":"claude-sonnet-4-5","display_name":"Sonnet"},"workspace":{"current_dir":"/src/app","project_dir":"/src/app"},"version":"1.0.80","cost":{"total_cost_usd":0.02}})";

class BridgeProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = home_.path() / ".tavrolin";
    fs::create_directories(data_);
    set_env("TAVROLIN_DB_PATH", util::path_to_utf8(data_ / "tavrolin.db"));
    set_env("HOME", home_.str());
    set_env("USERPROFILE", home_.str());
  }
  std::string data() const { return util::path_to_utf8(data_); }
  std::string bridge_file() const { return util::path_to_utf8(data_ / CLAUDE_LIMITS_FILE); }
  std::vector<std::string> folder_entries() const { return util::list_dir(data_); }

  TempDir home_;
  TempDir work_;
  fs::path data_;
};

TEST_F(BridgeProcess, RecordedInputsGiveALineAndExitZero) {
  struct Case {
    const char* name;
    std::string input;
    const char* line_part;  // what the printed line holds
    bool records;
  };
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "[";
  const std::string huge = R"({"session_id":")" + std::string(3u << 20, 'x') + R"("})";
  const std::vector<Case> cases = {
      {"with rate_limits", kWithLimits, "Opus | 5h 62% (resets ", true},
      {"without rate_limits", kWithoutLimits, "Sonnet | session $0.02", false},
      {"unknown fields", R"({"model":{"display_name":"Haiku"},"rate_limits":{"hourly":{"used_percentage":1}},"x":[1,{"y":null}]})",
       "Haiku", false},
      {"truncated", kWithLimits.substr(0, 200), "Tavrolin", false},
      {"not JSON", "\x01\x02 not json at all\n", "Tavrolin", false},
      {"too deep", deep, "Tavrolin", false},
      {"huge", huge, "Tavrolin", false},
      {"empty", "", "Tavrolin", false},
  };
  const std::vector<InputKind> kinds = {InputKind::ClosedPipe, InputKind::File};
  for (InputKind kind : kinds) {
    for (const Case& c : cases) {
      fs::remove(bridge_file());
      const BridgeRun run = run_bridge(c.input, kind, work_.str());
      EXPECT_EQ(run.exit_code, 0) << c.name;
      ASSERT_FALSE(run.output.empty()) << c.name;
      EXPECT_EQ(run.output.back(), '\n') << c.name;
      EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << c.name << ": one line";
      EXPECT_NE(run.output.find(c.line_part), std::string::npos)
          << c.name << (kind == InputKind::File ? " (file)" : " (pipe)") << ": " << run.output;
      EXPECT_EQ(util::is_file(bridge_file()), c.records) << c.name;
    }
  }
}

TEST_F(BridgeProcess, KeepsOnlyTheLimitsAndWritesOnlyWhenTheyChange) {
  const BridgeRun first = run_bridge(kWithLimits, InputKind::ClosedPipe, work_.str());
  EXPECT_EQ(first.exit_code, 0);
  const auto text = util::read_file(bridge_file());
  ASSERT_TRUE(text.has_value());
  // Nothing of the input but the windows: no session, path, folder or model.
  for (const char* absent : {"5f0c2a7e", "transcript", "/src/app", "Opus", "claude-opus", "0.3512"})
    EXPECT_EQ(text->find(absent), std::string::npos) << absent;
  const auto readings = limits::read_claude_limits(data());
  ASSERT_EQ(readings.size(), 2u);
  EXPECT_EQ(readings[0].used_percent, 62);
  EXPECT_EQ(readings[0].resets_at, 4102444800);
  EXPECT_EQ(readings[1].window, "weekly");

  // The same reading again leaves the file as it was (its observation time too).
  run_bridge(kWithLimits, InputKind::ClosedPipe, work_.str());
  EXPECT_EQ(util::read_file(bridge_file()), text);
  std::string moved = kWithLimits;
  moved.replace(moved.find("\"used_percentage\":62"), 20, "\"used_percentage\":63");
  run_bridge(moved, InputKind::ClosedPipe, work_.str());
  ASSERT_EQ(limits::read_claude_limits(data()).size(), 2u);
  EXPECT_EQ(limits::read_claude_limits(data())[0].used_percent, 63);
  // No temporary file is left behind, and no database was made.
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{CLAUDE_LIMITS_FILE}));
}

TEST_F(BridgeProcess, ShowsTheAgentsTodayFigureAndNeedsNoDatabase) {
  platform::init_local_time();
  util::write_file(data_ / limits::TODAY_FIGURE_FILE,
                   limits::today_figure_json({.date = platform::local_today(), .cost_usd = 3.5, .sessions = 2}));
  EXPECT_EQ(run_bridge(kWithoutLimits, InputKind::File, work_.str()).output, "Sonnet | today $3.50 | session $0.02\n");
  // The figure of another day is not today's.
  util::write_file(data_ / limits::TODAY_FIGURE_FILE,
                   limits::today_figure_json({.date = "2001-01-01", .cost_usd = 3.5, .sessions = 2}));
  // A broken database beside it changes nothing.
  util::write_file(data_ / "tavrolin.db", "not a database");
  const BridgeRun run = run_bridge(kWithoutLimits, InputKind::File, work_.str());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "Sonnet | session $0.02\n");
  EXPECT_EQ(util::read_file(data_ / "tavrolin.db"), "not a database");
}

TEST_F(BridgeProcess, AnInputLeftOpenDoesNotHoldItUp) {
  // Claude Code may keep its end of the pipe open: a whole object is enough.
  const BridgeRun whole = run_bridge(kWithLimits, InputKind::OpenPipe, work_.str());
  EXPECT_EQ(whole.exit_code, 0);
  EXPECT_NE(whole.output.find("Opus | 5h 62%"), std::string::npos) << whole.output;
  // Nothing at all, and the pipe open: the deadline ends the wait.
  const BridgeRun silent = run_bridge("", InputKind::OpenPipe, work_.str());
  EXPECT_EQ(silent.exit_code, 0);
  EXPECT_EQ(silent.output, "Tavrolin\n");
}

// A percentage out of range is refused and the last good reading of its
// window stays, in the file and on the line; a reset time comes as Unix
// seconds or as ISO-8601.
TEST_F(BridgeProcess, OutOfRangePercentagesKeepTheLastGoodReading) {
  ASSERT_EQ(run_bridge(kWithLimits, InputKind::File, work_.str()).exit_code, 0);
  struct Case {
    const char* name;
    const char* five_hour;
    double want_five_hour;
    double want_weekly;
  };
  const Case cases[] = {
      {"over 100", R"({"used_percentage":150,"resets_at":4102444800})", 62, 42},
      {"negative", R"({"used_percentage":-5,"resets_at":4102444800})", 62, 43},
      {"a good one again", R"({"used_percentage":70,"resets_at":"2100-01-01T00:00:00Z"})", 70, 44},
  };
  double weekly = 42;
  for (const Case& c : cases) {
    const std::string input = R"({"model":{"display_name":"Opus"},"rate_limits":{"five_hour":)" +
                              std::string(c.five_hour) + R"(,"seven_day":{"used_percentage":)" +
                              std::to_string(int(weekly)) + R"(,"resets_at":4102704000}}})";
    const BridgeRun run = run_bridge(input, InputKind::File, work_.str());
    EXPECT_EQ(run.exit_code, 0) << c.name;
    const auto readings = limits::read_claude_limits(data());
    ASSERT_EQ(readings.size(), 2u) << c.name;
    EXPECT_EQ(readings[0].used_percent, c.want_five_hour) << c.name;
    EXPECT_EQ(readings[0].resets_at, 4102444800) << c.name << ": both forms of the reset time";
    EXPECT_EQ(readings[1].used_percent, c.want_weekly) << c.name;
    const std::string shown = "5h " + std::to_string(int(c.want_five_hour)) + "% (resets ";
    EXPECT_NE(run.output.find(shown), std::string::npos) << c.name << ": " << run.output;
    EXPECT_EQ(run.output.find("150%"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("-5%"), std::string::npos) << run.output;
    ++weekly;
  }
}

// --help and --version answer on standard output with exit 0, as the agent's
// own commands do, and record nothing.
TEST_F(BridgeProcess, HelpAndVersionAnswerAsAnyCommandDoes) {
  const BridgeRun help = run_bridge(kWithLimits, InputKind::File, work_.str(), {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.output.starts_with("usage: tavrolin-statusline")) << help.output;
  EXPECT_NE(help.output.find("--version"), std::string::npos) << help.output;
  const BridgeRun version = run_bridge(kWithLimits, InputKind::File, work_.str(), {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.output, std::string("tavrolin-statusline ") + records::build_config::VERSION + "\n");
  EXPECT_FALSE(util::is_file(bridge_file()));
}

#ifndef _WIN32
// The reading file is owner-only whatever umask Claude Code runs it under.
TEST_F(BridgeProcess, TheReadingFileIsOwnerOnlyUnderAnyUmask) {
  const mode_t before = ::umask(0);
  const BridgeRun run = run_bridge(kWithLimits, InputKind::File, work_.str());
  ::umask(before);
  EXPECT_EQ(run.exit_code, 0);
  struct stat st{};
  ASSERT_EQ(::stat(bridge_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#endif

}  // namespace
}  // namespace tavrolin::test
