// One detection tick (a process snapshot and every engine detector) against a
// baseline that reads stat, cmdline, exe and cwd of every process from /proc.
// Extra `sleep` processes bring the table to about 500 processes
// (TAVROLIN_BENCH_PROCESSES sets another number). The snapshots read command
// lines as the engine's do (command_line_filter).
//
//   build/bench/bench/bench_detection_tick   (preset linux-bench)
//
// The figure of interest is tick / baseline (target: at most 0.5).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/processes.h"
#include "tavrolin/detection/detectors/catalogue.h"
#include "tavrolin/detection/detectors/tools.h"
#include "tavrolin/detection/process_snapshot.h"
#include "tavrolin/records/config.h"

extern char** environ;

namespace {

int target_processes() {
  const char* v = std::getenv("TAVROLIN_BENCH_PROCESSES");
  return v && std::atoi(v) > 0 ? std::atoi(v) : 500;
}

tavrolin::detection::CommandLineFilter engine_filter() {
  return tavrolin::detection::detectors::command_line_filter(false);
}

int count_processes() {
  int n = 0;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9') ++n;
    closedir(d);
  }
  return n;
}

// Sleepers that fill the process table for the length of the run.
struct Filler {
  std::vector<pid_t> pids;
  Filler() {
    const int need = target_processes() - count_processes();
    char arg0[] = "sleep", arg1[] = "600";
    char* argv[] = {arg0, arg1, nullptr};
    for (int i = 0; i < need; ++i) {
      pid_t pid = 0;
      if (posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ) == 0) pids.push_back(pid);
    }
  }
  ~Filler() {
    for (pid_t p : pids) kill(p, SIGKILL);
    for (pid_t p : pids) waitpid(p, nullptr, 0);
  }
};

Filler& filler() {
  static Filler f;
  return f;
}

std::size_t read_file(const char* path, char* buf, std::size_t cap) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t total = 0;
  ssize_t n;
  while (total < cap && (n = read(fd, buf + total, cap - total)) > 0) total += std::size_t(n);
  close(fd);
  return total;
}

// What a snapshot that fetches everything each time reads: stat, cmdline, exe
// and cwd of every process.
void BM_BaselineFullProcRead(benchmark::State& state) {
  filler();
  static char buf[1 << 17];
  char path[300];  // "/proc/" + a directory name of up to 255 bytes + a file name
  for (auto _ : state) {
    std::size_t bytes = 0;
    int procs = 0;
    DIR* d = opendir("/proc");
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      ++procs;
      std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
      bytes += read_file(path, buf, sizeof buf);
      std::snprintf(path, sizeof path, "/proc/%s/cmdline", e->d_name);
      bytes += read_file(path, buf, sizeof buf);
      char link[PATH_MAX];
      std::snprintf(path, sizeof path, "/proc/%s/exe", e->d_name);
      const ssize_t a = readlink(path, link, sizeof link);
      std::snprintf(path, sizeof path, "/proc/%s/cwd", e->d_name);
      const ssize_t b = readlink(path, link, sizeof link);
      bytes += std::size_t(a > 0 ? a : 0) + std::size_t(b > 0 ? b : 0);
    }
    closedir(d);
    benchmark::DoNotOptimize(bytes);
    state.counters["processes"] = procs;
  }
}
BENCHMARK(BM_BaselineFullProcRead)->Unit(benchmark::kMillisecond);

// One engine tick without the store: snapshot, then every engine detector.
void BM_DetectionTick(benchmark::State& state) {
  filler();
  tavrolin::records::Settings settings;
  auto detectors = tavrolin::detection::detectors::engine_detectors(
      tavrolin::detection::detectors::build_all_detectors(tavrolin::detection::detectors::DetectorContext::for_process(settings)));
  for (auto& d : detectors) d->start();
  std::shared_ptr<tavrolin::platform::ProcessEnumerator> enumerator = tavrolin::platform::make_process_enumerator();
  std::size_t events = 0;
  for (auto _ : state) {
    const tavrolin::detection::Snapshot snap = tavrolin::detection::take_snapshot(enumerator, engine_filter());
    for (auto& d : detectors) events += d->emit(snap).size();
    state.counters["processes"] = double(snap.size());
  }
  benchmark::DoNotOptimize(events);
}
BENCHMARK(BM_DetectionTick)->Unit(benchmark::kMillisecond);

// The snapshot alone, to tell its share of a tick from the detectors'.
void BM_SnapshotOnly(benchmark::State& state) {
  filler();
  std::shared_ptr<tavrolin::platform::ProcessEnumerator> enumerator = tavrolin::platform::make_process_enumerator();
  for (auto _ : state) benchmark::DoNotOptimize(tavrolin::detection::take_snapshot(enumerator, engine_filter()).size());
}
BENCHMARK(BM_SnapshotOnly)->Unit(benchmark::kMillisecond);

// The first tick of an engine: nothing cached yet.
void BM_DetectionTickCold(benchmark::State& state) {
  filler();
  tavrolin::records::Settings settings;
  auto detectors = tavrolin::detection::detectors::engine_detectors(
      tavrolin::detection::detectors::build_all_detectors(tavrolin::detection::detectors::DetectorContext::for_process(settings)));
  for (auto& d : detectors) d->start();
  for (auto _ : state) {
    std::shared_ptr<tavrolin::platform::ProcessEnumerator> enumerator = tavrolin::platform::make_process_enumerator();
    const tavrolin::detection::Snapshot snap = tavrolin::detection::take_snapshot(enumerator, engine_filter());
    std::size_t events = 0;
    for (auto& d : detectors) events += d->emit(snap).size();
    benchmark::DoNotOptimize(events);
  }
}
BENCHMARK(BM_DetectionTickCold)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
