// The browser spool's share of a tick when the spool holds a backlog of
// 10,000 reports (the browser left running while the agent was not):
//
//   BM_ListSpool        listing and sorting the folder's names (every tick pays it)
//   BM_DetectorEmit     one emit: the listing plus one tick's bounded share of files
//                       read, parsed and deleted
//   BM_EngineTick       one engine tick on the spool alone: the same, plus each event
//                       stored and its row opened in a real SQLite file
//
//   build/bench/bench/bench_browser_spool   (preset linux-bench)
//
// Every iteration starts from a full spool of 10,000 files (refilled outside the
// timing).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/spool_files.h"
#include "support/temp_dir.h"
#include "tavrolin/detection/detectors/browser.h"
#include "tavrolin/detection/engine.h"
#include "tavrolin/records/store.h"
#include "tavrolin/util/fs.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrolin;

constexpr int kSpoolFiles = 10000;

struct Spool {
  test::TempDir dir;
  fs::path spool = dir.path() / "spool";
  int next = 0;

  Spool() {
    util::write_file(dir.path() / "adapters.json", R"({"adapters":[{"tool":"Claude.ai"}]})");
    fs::create_directories(spool);
  }
  // Tops the folder up to kSpoolFiles reports, newer names than those left.
  void fill() {
    std::size_t have = 0;
    for (auto it = fs::directory_iterator(spool); it != fs::directory_iterator(); ++it) ++have;
    char name[32];
    for (; have < kSpoolFiles; ++have) {
      const int n = next++;
      std::snprintf(name, sizeof name, "%010d.json", n);
      const std::string tab = "tab-" + std::to_string(n);
      const char* kind = n % 3 == 0 ? "session_started" : n % 3 == 1 ? "usage_update" : "session_ended";
      util::write_file(spool / name,
                       std::string(R"({"event":")") + kind + R"(","tool":"Claude.ai","external_id":")" + tab +
                           R"(","timestamp":"2026-12-20T10:00:00.123Z","host":"claude.ai","browser":"Firefox",)"
                           R"("tier":"pro","tokens_input":1200,"tokens_output":800,"tokens_total":2000,)"
                           R"("cost_usd":0.0123,"messages":4,"models":"claude-x"})");
    }
  }
  std::shared_ptr<detection::detectors::BrowserDetector> detector() {
    auto d = std::make_shared<detection::detectors::BrowserDetector>(util::path_to_utf8(spool), dir.str("adapters.json"));
    d->start();
    return d;
  }
};

void BM_ListSpool(benchmark::State& state) {
  Spool s;
  s.fill();
  const std::string dir = util::path_to_utf8(s.spool);
  for (auto _ : state) {
    auto names = platform::list_plain_files(dir);
    std::sort(names->begin(), names->end());
    benchmark::DoNotOptimize(names);
  }
}
BENCHMARK(BM_ListSpool)->Unit(benchmark::kMillisecond);

void BM_DetectorEmit(benchmark::State& state) {
  Spool s;
  auto d = s.detector();
  std::size_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.fill();
    d->drain_usage_updates();
    state.ResumeTiming();
    events += d->emit({}).size();
  }
  state.counters["files_per_tick"] = double(detection::detectors::MAX_SPOOL_FILES_PER_TICK);
  state.counters["events_per_tick"] = benchmark::Counter(double(events) / double(state.iterations()));
}
BENCHMARK(BM_DetectorEmit)->Unit(benchmark::kMillisecond);

void BM_EngineTick(benchmark::State& state) {
  Spool s;
  records::Store store(s.dir.str("t.db"));
  detection::detectors::DetectorList list{s.detector()};
  detection::DetectionEngine engine(store, list, nullptr, [] { return detection::Snapshot{}; });
  engine.start();
  for (auto _ : state) {
    state.PauseTiming();
    s.fill();
    state.ResumeTiming();
    benchmark::DoNotOptimize(engine.tick());
  }
}
BENCHMARK(BM_EngineTick)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
