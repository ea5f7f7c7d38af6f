// Whole-process run time of tavrolin-statusline as Claude Code runs it: a
// fresh process per redraw, the input on a pipe, the line on standard output.
// Two states: the reading unchanged since the last run (the usual redraw:
// nothing is written) and a reading that moves every run (the file rewritten).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/local_time.h"
#include "tavrolin/limits/limit_files.h"
#include "tavrolin/util/fs.h"

// Times a full launch of the status line program, from spawn to exit. BridgeHome makes a temporary
// home and the child's environment; run_once starts the child with it, feeds the input and waits
// for the end. The benchmarks differ in whether the percentage in the input moves between runs.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tavrolin;

std::string input_with(int percent) {
  return R"({"session_id":"5f0c2a7e-1b7d-4c1e-9a0e-2d4b6f8a9c11","transcript_path":"/home/u/.claude/projects/-src-app/5f0c2a7e.jsonl","cwd":"/src/app","model":{"id":"claude-opus-4-7","display_name":"Opus"},"workspace":{"current_dir":"/src/app","project_dir":"/src/app"},"version":"2.1.121","output_style":{"name":"default"},"cost":{"total_cost_usd":0.3512,"total_duration_ms":45000,"total_api_duration_ms":2300,"total_lines_added":12,"total_lines_removed":3},"exceeds_200k_tokens":false,"rate_limits":{"five_hour":{"used_percentage":)" +
         std::to_string(percent) +
         R"(,"resets_at":4102444800},"seven_day":{"used_percentage":41,"resets_at":4102704000}}})";
}

// envp points into the strings of env, so env must be complete before envp is filled and must not
// change afterwards; a copy of this struct would still point into the original.
struct BridgeHome {
  fs::path dir;
  std::vector<std::string> env;
  std::vector<char*> envp;
  BridgeHome() {
    platform::init_local_time();
    dir = fs::temp_directory_path() / ("tavrolin-bench-statusline-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir / ".tavrolin");
    util::write_file(dir / ".tavrolin" / limits::TODAY_FIGURE_FILE,
                     limits::today_figure_json({.date = platform::local_today(), .cost_usd = 12.34, .sessions = 5}));
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      // rfind at position 0 is a prefix test. The caller's HOME goes because another is added
      // below, and its TAVROLIN_ variables do not reach the child; HOMEBREW_PREFIX would stay, as
      // the test includes the equals sign.
      if (entry.rfind("HOME=", 0) != 0 && entry.rfind("TAVROLIN_", 0) != 0) env.push_back(entry);
    }
    env.push_back("HOME=" + dir.string());
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  ~BridgeHome() {
    tavrolin::util::remove_tree(dir);
  }
};

void run_once(BridgeHome& home, const std::string& input) {
  static const std::string program = std::string(TAVROLIN_TEST_BINARY_DIR) + "/bin/tavrolin-statusline";
  int fds[2];
  if (pipe(fds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  // If the child kept this write end open, it would never see the end of its own input.
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, home.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  if (rc == 0) {
    (void)!write(fds[1], input.data(), input.size());
    // Closing signals the end of input, so it must come before the wait; a child that reads to the
    // end would otherwise never exit.
    close(fds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
  } else {
    close(fds[1]);
  }
}

void BM_StatuslineUnchanged(benchmark::State& state) {
  BridgeHome home;
  const std::string input = input_with(62);
  run_once(home, input);  // the reading is on file from here on
  for (auto _ : state) run_once(home, input);
}
// The work happens in a child process, so real time is used; the CPU time of this process would
// miss it.
BENCHMARK(BM_StatuslineUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200)->Repetitions(5);

void BM_StatuslineChanged(benchmark::State& state) {
  BridgeHome home;
  int percent = 0;
  // Counts 0 to 99 and starts over, so neighbouring runs differ even at the wrap from 99 to 0.
  for (auto _ : state) run_once(home, input_with(percent++ % 100));
}
BENCHMARK(BM_StatuslineChanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
