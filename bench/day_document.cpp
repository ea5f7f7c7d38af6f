// The day document as the page's 5-second poll asks for it: a seeded day of
// 300 closed rows across 6 tools and 40 Claude conversations, no open rows.
//
//   BM_DayDocument/stub      usage tools answered at once with nothing (every
//                            document still asks for the Codex conversations)
//   BM_DayDocument/ccusage   the real ccusage from packaging/vendor, on empty logs
//   BM_DayDocument/logs      as stub, with the 40 conversations' logs on disk
//                            (200 replies each), read by the continued-
//                            conversation lookup on every request
//   BM_DayDocument/logs_cached  as logs, with one log cache kept across requests
//   BM_DayDocument/http      as stub, asked over HTTP from the dashboard server on
//                            127.0.0.1, each connection's peer checked as served
//   BM_DayDocument/http_unchecked  the same with the peer check left out
//   BM_PeerUser/N            the peer check alone, on one open loopback connection,
//                            with N more loopback connections open
//
// Counters: heap_delta_bytes is the heap in use after a request minus before
// it (glibc mallinfo2; 0 means the request left nothing behind), rss_kb the
// resident size at the end.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/local_time.h"
#include "platform/peer_user.h"
#include "platform/socket.h"
#include "tavrolin/dashboard/server.h"
#include "tavrolin/detection/detectors/catalogue.h"
#include "tavrolin/logs/log_cache.h"
#include "tavrolin/records/config.h"
#include "tavrolin/records/events.h"
#include "tavrolin/records/store.h"
#include "tavrolin/reporting/day_document.h"
#include "tavrolin/usage_tools/usage_tools.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/time.h"

namespace {

using namespace tavrolin;
namespace fs = std::filesystem;

class EmptyFetcher final : public usage_tools::UsageFetcher {
 public:
  records::UsageEntries fetch_ccusage_sessions(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  records::UsageEntries fetch_aiusage_sessions(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
};

struct SeededDay {
  fs::path home;
  records::Settings settings;
  detection::detectors::DetectorList all;
  detection::detectors::DetectorsByTool by_tool;

  SeededDay() {
    std::random_device rd;
    home = fs::temp_directory_path() / ("tavrolin-bench-" + std::to_string(rd()));
    fs::create_directories(home);
    settings.home = home.string();
    settings.db_path = (home / ".tavrolin" / "tavrolin.db").string();
    settings.claude_projects_dir = (home / ".claude" / "projects").string();
    settings.codex_sessions_dir = (home / ".codex" / "sessions").string();
    settings.gemini_tmp_dir = (home / ".gemini" / "tmp").string();
    settings.copilot_session_state_dir = (home / ".copilot" / "session-state").string();
    settings.codex_auth_path = (home / ".codex" / "auth.json").string();
    const fs::path vendor = fs::path(TAVROLIN_TEST_SOURCE_DIR) / "packaging" / "vendor";
    if (fs::exists(vendor / "node")) {
      settings.vendor_root = vendor.string();
      settings.node_bin = (vendor / "node").string();
    }
    // The real tool reads the logs under these: keep it on the empty home.
    setenv("CLAUDE_CONFIG_DIR", (home / ".claude").c_str(), 1);
    setenv("CODEX_HOME", (home / ".codex").c_str(), 1);

    detection::detectors::DetectorContext ctx;
    ctx.settings = std::make_shared<const records::Settings>(settings);
    all = detection::detectors::build_all_detectors(ctx);
    by_tool = detection::detectors::detectors_by_tool(all);

    const char* tools[] = {"Claude Code", "Codex CLI", "Gemini CLI", "Aider", "OpenCode", "Amp"};
    records::Store store(settings.db_path);
    const util::Micros day_start = *platform::local_day_start(platform::local_today());
    const util::Micros now = util::now_micros();
    const util::Micros span = std::max<util::Micros>(now - day_start - 60'000'000, 300'000'000);
    for (int i = 0; i < 300; ++i) {
      records::Event e;
      e.tool = tools[i % 6];
      e.timestamp = util::format_utc_iso(now - span + span * i / 300);
      e.metadata = {{"pid", 10000 + i}, {"repo", "/home/me/proj" + std::to_string(i % 7)},
                    {"terminal", i % 11 == 0 ? "Claude Desktop" : "Windows Terminal"}, {"command", "tool --flag"}};
      const std::int64_t id = store.open_session(e);
      store.close_session(id, util::format_utc_iso(now - span + span * i / 300 + 90'000'000));
      records::ColumnValues cols = {{"enrichment_status", std::string(i % 9 == 0 ? "no_data" : "matched")},
                           {"tokens_input", std::int64_t{100 + i}},
                           {"tokens_output", std::int64_t{50 + i}},
                           {"tokens_total", std::int64_t{1000 + 10 * i}},
                           {"cost_usd", 0.01 * (i % 13)},
                           {"models", std::string("model-a,model-b")}};
      if (i % 6 == 0) cols.emplace_back("enrichment_external_id", "conv-" + std::to_string((i / 6) % 40));
      store.update_enrichment(id, cols);
    }
  }
  ~SeededDay() {
    tavrolin::util::remove_tree(home);
  }
};

// Claude logs of the seeded conversations, compact JSON as the tool writes it.
void write_claude_logs(const SeededDay& d) {
  for (int c = 0; c < 40; ++c) {
    const std::string conv = "conv-" + std::to_string(c);
    const fs::path dir = fs::path(d.settings.claude_projects_dir) / ("-home-me-proj" + std::to_string(c % 7));
    fs::create_directories(dir);
    std::ofstream out(dir / (conv + ".jsonl"), std::ios::binary);
    // Replies are one second apart, from an hour ago to about 3,401 s ago. Request and message ids
    // combine conversation and reply number (req_3_7, msg_3_7), so no two replies in the 40 files
    // share an id.
    for (int i = 0; i < 200; ++i) {
      out << R"({"type":"assistant","sessionId":")" << conv << R"(","timestamp":")"
          << util::format_utc_iso(util::now_micros() - 3'600'000'000LL + i * 1'000'000LL) << R"(","requestId":"req_)"
          << c << "_" << i << R"(","message":{"id":"msg_)" << c << "_" << i
          << R"(","model":"claude-sonnet-4-20250514","usage":{"input_tokens":100,"output_tokens":50,)"
          << R"("cache_creation_input_tokens":10,"cache_read_input_tokens":2000}}})" << "\n";
    }
  }
}

// Built on the first call and shared by every benchmark in the process. The callers reach it
// before their timed loop, so seeding is not measured.
SeededDay& day() {
  static SeededDay d;
  return d;
}

// The second field of statm is the resident size in pages. With 4,096-byte pages the factor is 4,
// so 1,000 pages give 4,000 kB. If the file cannot be read the result is 0.
long rss_kb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void run(benchmark::State& state, usage_tools::UsageFetcher& fetcher, logs::LogCache* log_cache = nullptr) {
  SeededDay& d = day();
  const std::string date = platform::local_today();
  std::size_t bytes = reporting::day_document_json(d.settings, fetcher, d.by_tool, date, log_cache).size();  // warm
  double heap_delta = 0;
  for (auto _ : state) {
    const auto before = mallinfo2().uordblks;
    {
      std::string doc = reporting::day_document_json(d.settings, fetcher, d.by_tool, date, log_cache);
      bytes = doc.size();
      benchmark::DoNotOptimize(doc.data());
    }
    heap_delta = double(mallinfo2().uordblks) - double(before);
  }
  state.counters["doc_bytes"] = double(bytes);
  state.counters["heap_delta_bytes"] = heap_delta;
  state.counters["rss_kb"] = double(rss_kb());
}

void BM_DayDocument_stub(benchmark::State& state) {
  EmptyFetcher fetcher;
  run(state, fetcher);
}

void BM_DayDocument_logs(benchmark::State& state) {
  // The library may call this function several times, for repetitions and to settle the iteration
  // count. The static initializer writes the logs on the first call only.
  static bool written = (write_claude_logs(day()), true);
  benchmark::DoNotOptimize(written);
  EmptyFetcher fetcher;
  run(state, fetcher);
}

void BM_DayDocument_logs_cached(benchmark::State& state) {
  static bool written = (write_claude_logs(day()), true);
  benchmark::DoNotOptimize(written);
  static logs::LogCache cache;
  EmptyFetcher fetcher;
  run(state, fetcher, &cache);
}

void BM_DayDocument_ccusage(benchmark::State& state) {
  if (!day().settings.vendor_root) {
    state.SkipWithError("packaging/vendor is not filled (scripts/vendor.sh)");
    return;
  }
  usage_tools::UsageTools tools(day().settings, platform::system_child_runner());
  run(state, tools);
}

// The day document asked over HTTP as the page asks it, one connection per
// request; `checked` false stands in a check that answers at once.
void run_http(benchmark::State& state, bool checked) {
  using namespace std::chrono_literals;
  SeededDay& d = day();
  EmptyFetcher fetcher;
  dashboard::ServerConfig config;
  config.day_document = [&](const std::string& date) {
    return reporting::day_document_json(d.settings, fetcher, d.by_tool, date);
  };
  if (!checked) config.peer_user = [](const platform::Connection&) { return platform::PeerUser::Same; };
  dashboard::DashboardServer server("127.0.0.1", 0, std::move(config));
  std::atomic<bool> stop{false};
  std::thread serving([&] { server.serve(stop, 20ms); });
  const std::string request = "GET /api/sessions HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  std::size_t bytes = 0;
  for (auto _ : state) {
    platform::Connection c = platform::connect_tcp("127.0.0.1", server.port(), 10s);
    c.write_all(request, 10s);
    std::string answer;
    char buf[16384];
    for (;;) {
      const platform::ReadResult r = c.read_some(buf, sizeof buf, 60s);
      if (r.status != platform::ReadStatus::Data) break;
      answer.append(buf, r.bytes);
    }
    if (answer.rfind("HTTP/1.0 200", 0) != 0) {
      state.SkipWithError("the day document was not answered");
      break;
    }
    bytes = answer.size();
  }
  stop = true;
  serving.join();
  state.counters["answer_bytes"] = double(bytes);
}

void BM_DayDocument_http(benchmark::State& state) { run_http(state, true); }
void BM_DayDocument_http_unchecked(benchmark::State& state) { run_http(state, false); }

// The check reads the kernel's table of every TCP socket: its cost grows with
// the machine's connections. The argument opens that many more loopback
// connections (two sockets each) before measuring.
void BM_PeerUser(benchmark::State& state) {
  using namespace std::chrono_literals;
  auto listener = platform::Listener::listen("127.0.0.1", 0);
  std::vector<platform::Connection> others;
  for (int i = 0; i < state.range(0); ++i) {
    others.push_back(platform::connect_tcp("127.0.0.1", listener.port(), 10s));
    if (auto taken = listener.accept(10s)) others.push_back(std::move(*taken));
  }
  platform::Connection client = platform::connect_tcp("127.0.0.1", listener.port(), 10s);
  auto accepted = listener.accept(10s);
  if (!accepted) {
    state.SkipWithError("no connection");
    return;
  }
  for (auto _ : state) {
    if (platform::peer_user(*accepted) != platform::PeerUser::Same) {
      state.SkipWithError("the peer was not found as our own");
      break;
    }
  }
}

}  // namespace

// Benchmarks run in the order they are registered. This one needs a home without logs, so it has
// to stay ahead of those that call write_claude_logs, whose files remain until exit.
BENCHMARK(BM_DayDocument_stub)->Name("BM_DayDocument/stub")->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DayDocument_logs)->Name("BM_DayDocument/logs")->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DayDocument_logs_cached)->Name("BM_DayDocument/logs_cached")->Unit(benchmark::kMillisecond)
    ->Repetitions(5)->ReportAggregatesOnly(true);
// A fixed count replaces the library's search for a suitable one: three repetitions of one warm-up
// and five timed requests make 18 documents.
BENCHMARK(BM_DayDocument_ccusage)->Name("BM_DayDocument/ccusage")->Unit(benchmark::kMillisecond)->Iterations(5)
    ->Repetitions(3)->ReportAggregatesOnly(true);

BENCHMARK(BM_DayDocument_http)->Name("BM_DayDocument/http")->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DayDocument_http_unchecked)->Name("BM_DayDocument/http_unchecked")->Unit(benchmark::kMillisecond)
    ->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PeerUser)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
