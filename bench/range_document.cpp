// The range document as the page's history view asks for it: 90 days of a
// heavy user, 50 closed rows a day across 6 tools (Claude runs in pairs that
// serve one conversation), no open rows; the usage tools answer at once with
// nothing (every day still asks for its Codex conversations).
//
//   BM_RangeDocument/cold   every day built afresh (no cache of past days)
//   BM_RangeDocument/warm   past days kept between requests (as the server
//                           keeps them); today is built on every request
//   BM_SessionsCsv/warm     the same 90 days as CSV
//
// Counters: doc_bytes, days, rows (session rows seeded).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/local_time.h"
#include "tavrolin/detection/detectors/catalogue.h"
#include "tavrolin/records/config.h"
#include "tavrolin/records/events.h"
#include "tavrolin/records/store.h"
#include "tavrolin/reporting/range_document.h"
#include "tavrolin/reporting/sessions_csv.h"
#include "tavrolin/usage_tools/usage_tools.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/time.h"

namespace {

using namespace tavrolin;
namespace fs = std::filesystem;

// Times the building of one 90-day report, as JSON and as CSV, over a seeded temporary database.
// The benchmarks share one SeededRange from seeded(), which writes the rows on first use and holds
// the settings, detectors and range they pass on. The cold one passes no caches; the warm ones
// fill their own with an untimed call, then reuse them in the loop.
constexpr int DAYS = 90;
constexpr int PER_DAY = 50;

class EmptyFetcher final : public usage_tools::UsageFetcher {
 public:
  records::UsageEntries fetch_ccusage_sessions(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  records::UsageEntries fetch_aiusage_sessions(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
};

struct SeededRange {
  fs::path home;
  records::Settings settings;
  detection::detectors::DetectorList all;
  detection::detectors::DetectorsByTool by_tool;
  reporting::DayRange range;

  SeededRange() {
    std::random_device rd;
    home = fs::temp_directory_path() / ("tavrolin-bench-range-" + std::to_string(rd()));
    fs::create_directories(home);
    settings.home = home.string();
    settings.db_path = (home / ".tavrolin" / "tavrolin.db").string();
    settings.claude_projects_dir = (home / ".claude" / "projects").string();
    settings.codex_sessions_dir = (home / ".codex" / "sessions").string();
    settings.gemini_tmp_dir = (home / ".gemini" / "tmp").string();
    settings.copilot_session_state_dir = (home / ".copilot" / "session-state").string();
    settings.codex_auth_path = (home / ".codex" / "auth.json").string();

    detection::detectors::DetectorContext ctx;
    // The detectors get a copy of the settings, taken once the paths above are filled in; a path
    // set later would not reach them.
    ctx.settings = std::make_shared<const records::Settings>(settings);
    all = detection::detectors::build_all_detectors(ctx);
    by_tool = detection::detectors::detectors_by_tool(all);

    const std::string today = platform::local_today();
    // Starts 89 days back and ends at tomorrow, which is only the bound, so today is the 90th day.
    // The range stays as seeded even if the run passes midnight.
    range = *util::parse_day_window(*util::add_days(today, -(DAYS - 1)), *util::add_days(today, 1));
    const char* tools[] = {"Claude Code", "Gemini CLI", "Aider", "OpenCode", "Amp", "Claude Code"};
    const util::Micros now = util::now_micros();
    records::Store store(settings.db_path);
    for (int k = DAYS - 1; k >= 0; --k) {
      const std::string day = *util::add_days(today, -k);
      const util::Micros start = *platform::local_day_start(day);
      // Today's rows all lie in the past.
      const util::Micros span = k == 0 ? std::max<util::Micros>(now - start - 120'000'000, 60'000'000)
                                       : 86'000'000'000LL;
      for (int i = 0; i < PER_DAY; ++i) {
        records::Event e;
        // Claude Code fills slots 0 and 5, so a day's 50 rows hold 17 Claude runs: 9 from slot 0
        // and 8 from slot 5.
        e.tool = tools[i % 6];
        // Multiplying before dividing keeps the rows evenly spaced. On a past day the step is 86
        // 000 s / 50 = 1720 s, so row 49 opens 84 280 s after the day's start and closes a minute
        // later, still within 24 hours.
        const util::Micros at = start + span * i / PER_DAY;
        e.timestamp = util::format_utc_iso(at);
        // No two seeded rows share a pid, since i stays below PER_DAY: they run from 10000 (k = 0,
        // i = 0) to 14499 (k = 89, i = 49).
        e.metadata = {{"pid", 10000 + k * PER_DAY + i}, {"repo", "/home/me/proj" + std::to_string(i % 9)},
                      {"terminal", i % 11 == 0 ? "Claude Desktop" : "Windows Terminal"}, {"command", "tool --flag"}};
        const std::int64_t id = store.open_session(e);
        store.close_session(id, util::format_utc_iso(at + 60'000'000));
        records::ColumnValues cols = {{"enrichment_status", std::string(i % 9 == 0 ? "no_data" : "matched")},
                             {"tokens_input", std::int64_t{100 + i}},
                             {"tokens_output", std::int64_t{50 + i}},
                             {"tokens_total", std::int64_t{1000 + 10 * i}},
                             {"cost_usd", 0.01 * (i % 13)},
                             {"models", std::string(i % 4 == 0 ? "model-a,model-b" : "model-a")}};
        // Dividing by 12 puts two slot 0 runs in one conversation: rows 0 and 6 get conv-0, 12 and
        // 18 get conv-1, and row 48 is alone in conv-4. The day in the id keeps the days apart.
        if (i % 6 == 0) cols.emplace_back("enrichment_external_id", day + "-conv-" + std::to_string(i / 12));
        store.update_enrichment(id, cols);
      }
    }
  }
  ~SeededRange() {
    tavrolin::util::remove_tree(home);
  }
};

// The static is built on the first call, ahead of the caller's timed loop, and its destructor
// removes the folder when the program exits.
SeededRange& seeded() {
  static SeededRange r;
  return r;
}

// days and rows are the seeded figures (90 * 50 = 4500), not counts taken from the output.
void counters(benchmark::State& state, std::size_t bytes) {
  state.counters["doc_bytes"] = double(bytes);
  state.counters["days"] = DAYS;
  state.counters["rows"] = DAYS * PER_DAY;
}

void BM_RangeDocument_cold(benchmark::State& state) {
  SeededRange& r = seeded();
  EmptyFetcher fetcher;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string doc = reporting::range_document_json(r.settings, fetcher, r.by_tool, r.range);
    bytes = doc.size();
    benchmark::DoNotOptimize(doc.data());
  }
  counters(state, bytes);
}

void BM_RangeDocument_warm(benchmark::State& state) {
  SeededRange& r = seeded();
  EmptyFetcher fetcher;
  logs::LogCache log_cache;
  reporting::PastDayCache cache;
  // Fills both caches before timing starts; without it the first iteration would pay for the past
  // days. The caches are locals, so each call of this function begins with empty ones.
  std::size_t bytes = reporting::range_document_json(r.settings, fetcher, r.by_tool, r.range, &log_cache, &cache).size();
  for (auto _ : state) {
    std::string doc = reporting::range_document_json(r.settings, fetcher, r.by_tool, r.range, &log_cache, &cache);
    bytes = doc.size();
    benchmark::DoNotOptimize(doc.data());
  }
  counters(state, bytes);
}

void BM_SessionsCsv_warm(benchmark::State& state) {
  SeededRange& r = seeded();
  EmptyFetcher fetcher;
  logs::LogCache log_cache;
  reporting::PastDayCache cache;
  // Primed by the CSV call itself, so the timing does not depend on the JSON benchmark having run.
  std::size_t bytes = reporting::sessions_csv_text(r.settings, fetcher, r.by_tool, r.range, &log_cache, &cache).size();
  for (auto _ : state) {
    std::string csv = reporting::sessions_csv_text(r.settings, fetcher, r.by_tool, r.range, &log_cache, &cache);
    bytes = csv.size();
    benchmark::DoNotOptimize(csv.data());
  }
  counters(state, bytes);
}

}  // namespace

BENCHMARK(BM_RangeDocument_cold)->Name("BM_RangeDocument/cold")->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RangeDocument_warm)->Name("BM_RangeDocument/warm")->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_SessionsCsv_warm)->Name("BM_SessionsCsv/warm")->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
