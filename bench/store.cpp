// The store's day queries and writes on a database with a year of history,
// and the timestamp and JSON helpers every event passes through.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "tavrolin/records/store.h"
#include "platform/local_time.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/json.h"
#include "tavrolin/util/time.h"

namespace {

using namespace tavrolin;

// Times store queries, opening and writes on one seeded database, then two helpers that need none.
// db() builds the database on first use, before the caller's timed loop, and the store benchmarks
// share it. The write benchmark adds rows to it; benchmarks run in order of registration, so the
// queries before it see only seeded rows.
constexpr int kDays = 365;
constexpr int kRowsPerDay = 150;  // a heavy user: ~55 000 rows

struct BenchDb {
  util::fs::path dir;
  std::string path;
  BenchDb() {
    platform::init_local_time();
    dir = util::fs::temp_directory_path() / ("tavrolin-bench-" + std::to_string(std::random_device{}()));
    path = util::path_to_utf8(dir / "tavrolin.db");
    records::Store store(path);
    // Fixed because the queries below name literal dates: day 0 is 2025-08-11 and day 364, the
    // last, is 2026-08-10.
    const util::Micros start = *util::parse_iso("2025-08-11T00:00:00Z");
    for (int d = 0; d < kDays; ++d) {
      for (int i = 0; i < kRowsPerDay; ++i) {
        // The cast makes the sum 64-bit before scaling to microseconds, which would overflow an
        // int. Row 149 starts at 74 500 s, 20:41:40 UTC, so it also closes on the same UTC day.
        const util::Micros t = start + (std::int64_t(d) * 86400 + i * 500) * 1'000'000;
        records::Event e{.tool = "Claude Code", .event = records::EventType::SESSION_STARTED, .timestamp = util::format_utc_iso(t)};
        e.metadata["pid"] = d * 1000 + i;
        const auto id = store.open_session(e);
        // Only every tenth row of the last day (i = 0, 10, up to 140) stays open, which leaves 15
        // open rows.
        if (d < kDays - 1 || i % 10) store.close_session(id, util::format_utc_iso(t + 300'000'000));
      }
    }
  }
  ~BenchDb() {
    tavrolin::util::remove_tree(dir);
  }
};

BenchDb& db() {
  static BenchDb instance;
  return instance;
}

void BM_GetSessionsForDate(benchmark::State& state) {
  records::Store store(db().path);
  for (auto _ : state) benchmark::DoNotOptimize(store.get_sessions_for_date("2026-03-01"));
}
BENCHMARK(BM_GetSessionsForDate)->Unit(benchmark::kMicrosecond);

void BM_NeedingEnrichmentToday(benchmark::State& state) {
  records::Store store(db().path);
  for (auto _ : state) benchmark::DoNotOptimize(store.get_sessions_needing_enrichment("2026-08-10"));
}
BENCHMARK(BM_NeedingEnrichmentToday)->Unit(benchmark::kMicrosecond);

void BM_GetOpenSessions(benchmark::State& state) {
  records::Store store(db().path);
  for (auto _ : state) benchmark::DoNotOptimize(store.get_open_sessions());
}
BENCHMARK(BM_GetOpenSessions)->Unit(benchmark::kMicrosecond);

// Each iteration both opens and destroys a store; the path is fetched first so that seeding is not
// timed.
void BM_OpenStore(benchmark::State& state) {
  const std::string path = db().path;
  for (auto _ : state) records::Store store(path);
}
BENCHMARK(BM_OpenStore)->Unit(benchmark::kMicrosecond);

void BM_EventOpenClose(benchmark::State& state) {
  records::Store store(db().path);
  // Starts above the highest seeded pid, 364 * 1000 + 149 = 364149, so new sessions share none
  // with seeded rows.
  std::int64_t pid = 10'000'000;
  for (auto _ : state) {
    records::Event e{.tool = "Aider", .event = records::EventType::SESSION_STARTED};
    e.metadata["pid"] = ++pid;
    e.metadata["command"] = "aider --model x";
    store.insert_event(e);
    const auto id = store.open_session(e);
    store.close_session(id, records::utcnow_iso());
  }
}
BENCHMARK(BM_EventOpenClose)->Unit(benchmark::kMicrosecond);

void BM_ParseIso(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(util::parse_iso("2026-08-10T22:30:00.123456+00:00"));
}
BENCHMARK(BM_ParseIso);

void BM_DumpSortedMetadata(benchmark::State& state) {
  util::Json meta = util::Json::object();
  meta["pid"] = 4242;
  meta["ppid"] = 1;
  // The backslashes need escaping in JSON. The hex escapes end correctly because l and v are not
  // hex digits.
  meta["repo"] = "C:\\Users\\\xC3\xA9l\xC3\xA8ve\\project";
  meta["command"] = "claude --model <value> --resume";
  meta["terminal"] = "Windows Terminal";
  meta["tier"] = nullptr;
  for (auto _ : state) benchmark::DoNotOptimize(util::dump_sorted(meta));
}
BENCHMARK(BM_DumpSortedMetadata);

}  // namespace

BENCHMARK_MAIN();
