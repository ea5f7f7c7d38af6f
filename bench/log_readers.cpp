// Reading the tools' logs: a generated Claude corpus of realistic shape (long
// user and tool-result lines, two or three repeated assistant lines per reply,
// subagent logs), written to a temporary folder at start.
//
//   TAVROLIN_BENCH_CORPUS_MB   size of the corpus (default 500)
//
// Figures: cold read of one conversation (no cache; the page cache is warm),
// the same call through the log cache with nothing changed, after one
// appended line, and a cold read of the whole week.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tavrolin/figures/usage_slice.h"
#include "tavrolin/logs/log_cache.h"
#include "tavrolin/logs/log_readers.h"
#include "tavrolin/records/config.h"
#include "tavrolin/util/fs.h"

namespace fs = std::filesystem;
using namespace tavrolin;
using namespace tavrolin::logs;

namespace {

// Owns the tree under root: destroying a Corpus deletes those files, so one object alone may hold
// a given root, and it must outlive every read.
struct Corpus {
  fs::path root;
  records::Settings settings;
  // Conversation ids to read in a whole-corpus pass; big_id is the first of them.
  std::vector<std::string> ids;
  std::string big_id;  // the largest conversation
  // Bytes of the main log plus its two subagent logs as generated, the base for the
  // single-conversation throughput.
  std::uint64_t big_bytes = 0;
  std::uint64_t total_bytes = 0;
  // The main log sits at index 0, which BM_CachedAfterAppend relies on when it appends; the
  // subagent logs follow.
  std::vector<fs::path> big_files;
  ~Corpus() {
    tavrolin::util::remove_tree(root);
  }
};

// Returns at least n characters, cut at no word. The words are already escaped for JSON, so the
// result can go between quotes as it is; the quoted usage word puts that name inside plain text,
// where it is no usage field.
std::string text_block(std::mt19937_64& rng, std::size_t n) {
  static const char* words[] = {"the",    "function", "returns", "value",  "\\\"usage\\\"", "error", "const",
                                "return", "file",     "line",    "\\n",    "model",       "test",  "build"};
  std::string s;
  // The longest word takes 9 characters and a space follows, so the overshoot is at most 9 and the
  // 16 spare characters avoid a regrowth.
  s.reserve(n + 16);
  while (s.size() < n) {
    // The modulus must equal the number of words in the table.
    s += words[rng() % 14];
    s += ' ';
  }
  return s;
}

// Starts a log line and leaves its object open after a comma: the caller must append the message
// and the closing brace. Adding n to a twelve-digit base keeps the last uuid group at twelve
// digits, so n = 7 ends the uuid in 200000000007.
std::string envelope(const std::string& sid, const std::string& type, const std::string& ts, int n) {
  return "{\"parentUuid\":\"5d1c2b8e-0000-4000-8000-" + std::to_string(100000000000 + n) +
         "\",\"isSidechain\":false,\"userType\":\"external\",\"cwd\":\"/srv/projects/app\",\"sessionId\":\"" +
         sid + "\",\"version\":\"2.0.14\",\"gitBranch\":\"main\",\"type\":\"" + type +
         "\",\"uuid\":\"7a9f0c3d-0000-4000-8000-" + std::to_string(200000000000 + n) + "\",\"timestamp\":\"" + ts +
         "\",";
}

// Splits milliseconds into whole seconds for gmtime_r and a remainder for the fraction: 1500 gives
// 1970-01-01T00:00:01.500Z. Input must not be negative, or the remainder would print with a minus
// sign.
std::string iso(std::int64_t epoch_ms) {
  std::time_t secs = epoch_ms / 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];  // room for any int the format could print
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(epoch_ms % 1000));
  return buf;
}

// One conversation log of about `bytes` bytes.
std::uint64_t write_conversation(const fs::path& file, const std::string& sid, std::uint64_t bytes,
                                 std::int64_t start_ms, std::mt19937_64& rng) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  std::uint64_t written = 0;
  std::int64_t t = start_ms;
  int n = 0;
  // All output goes through here, so written matches the file's size, newlines included, and can
  // steer the loops below.
  auto put = [&](const std::string& line) {
    out << line << '\n';
    written += line.size() + 1;
  };
  // Size is checked only before a turn and before each reply, and a started reply is finished with
  // its tool result. The file therefore runs past the requested bytes, while a request of 0 leaves
  // it empty.
  while (written < bytes) {
    // Moves the clock on by 5 to just under 65 seconds; with the steps below, timestamps only rise
    // within a file.
    t += 5000 + static_cast<std::int64_t>(rng() % 60000);
    put(envelope(sid, "user", iso(t), n++) + "\"message\":{\"role\":\"user\",\"content\":\"" +
        text_block(rng, 500 + rng() % 3000) + "\"}}");
    int replies = 1 + static_cast<int>(rng() % 6);
    for (int r = 0; r < replies && written < bytes; ++r) {
      // Both ids and the usage text are made once per reply, outside the block loop, so its
      // repeated lines agree and a reader can recognise them as one reply.
      std::string msg = "msg_01" + std::to_string(rng());
      std::string req = "req_011" + std::to_string(rng());
      std::string usage = "\"usage\":{\"input_tokens\":" + std::to_string(3 + rng() % 50) +
                          ",\"cache_creation_input_tokens\":" + std::to_string(rng() % 5000) +
                          ",\"cache_read_input_tokens\":" + std::to_string(rng() % 90000) +
                          ",\"cache_creation\":{\"ephemeral_5m_input_tokens\":" + std::to_string(rng() % 5000) +
                          ",\"ephemeral_1h_input_tokens\":0},\"output_tokens\":" + std::to_string(rng() % 2000) +
                          ",\"service_tier\":\"standard\"}";
      int blocks = 2 + static_cast<int>(rng() % 2);  // a reply is written once per content block
      for (int b = 0; b < blocks; ++b) {
        t += 200;
        // The third form, tool_use, appears only when blocks is 3; thinking and text are written
        // for every reply.
        std::string content =
            b == 0 ? "{\"type\":\"thinking\",\"thinking\":\"" + text_block(rng, 200 + rng() % 1500) +
                         "\",\"signature\":\"" + std::string(300, 'S') + "\"}"
            : b == 1 ? "{\"type\":\"text\",\"text\":\"" + text_block(rng, 100 + rng() % 1200) + "\"}"
                     : "{\"type\":\"tool_use\",\"id\":\"toolu_01\",\"name\":\"Edit\",\"input\":{\"file_path\":"
                       "\"/srv/projects/app/src/main.cpp\",\"old_string\":\"" +
                           text_block(rng, 200 + rng() % 2000) + "\",\"new_string\":\"" +
                           text_block(rng, 200 + rng() % 2000) + "\"}}";
        put(envelope(sid, "assistant", iso(t), n++) + "\"message\":{\"id\":\"" + msg +
            "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"claude-sonnet-4-5-20250929\",\"content\":[" +
            content + "],\"stop_reason\":null,\"stop_sequence\":null," + usage + "},\"requestId\":\"" + req + "\"}");
      }
      t += 1000;
      // Tool results are the longest lines: file reads, command output.
      std::size_t result = 500 + rng() % 12000;
      // About one result in 60 is huge. The text appears again at a quarter of the length as
      // stdout, so a result of 800,000 makes a line of about 1,000,000 bytes.
      if (rng() % 60 == 0) result = 200000 + rng() % 800000;
      put(envelope(sid, "user", iso(t), n++) +
          "\"message\":{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"toolu_01\",\"type\":\"tool_result\","
          "\"content\":\"" + text_block(rng, result) + "\"}]},\"toolUseResult\":{\"stdout\":\"" +
          text_block(rng, result / 4) + "\",\"stderr\":\"\",\"interrupted\":false}}");
    }
  }
  // The real size, not the requested one, so the caller's totals and throughput stay true to the
  // disk.
  return written;
}

// Built on the first call and shared by all benchmarks here. Each calls it before its timing loop,
// which keeps generation out of the figures.
Corpus& corpus() {
  static Corpus c = [] {
    Corpus k;
    std::uint64_t target_mb = 500;
    // Text that is not a number reads as 0: the big logs are then empty and only the small
    // projects below hold data.
    if (const char* v = std::getenv("TAVROLIN_BENCH_CORPUS_MB")) target_mb = std::strtoull(v, nullptr, 10);
    k.root = fs::temp_directory_path() / ("tavrolin-bench-logs-" + std::to_string(std::random_device{}()));
    k.settings.claude_projects_dir = (k.root / "projects").string();
    // The fixed seed and start time let one build produce the same logs on each run of equal size.
    // An added or removed draw changes everything generated after it.
    std::mt19937_64 rng(42);
    const std::uint64_t target = target_mb << 20;
    const std::int64_t week_start = 1773100800000;  // a Monday, 00:00 UTC
    // One long-running conversation of about an eighth of the corpus, with two subagent logs.
    k.big_id = "0b5e0c1a-big0-4000-8000-000000000001";
    auto big = k.root / "projects" / "-home-dev-work-project" / (k.big_id + ".jsonl");
    // At the default 500 MB this asks for 65,536,000 bytes, and each subagent log below for
    // 8,192,000.
    k.big_bytes = write_conversation(big, k.big_id, target / 8, week_start, rng);
    k.big_files.push_back(big);
    for (int s = 0; s < 2; ++s) {
      auto sub = k.root / "projects" / "-home-dev-work-project" / k.big_id / "subagents" /
                 ("agent-" + std::to_string(s) + ".jsonl");
      // Subagent lines carry the parent's session id and start an hour later, so they count as
      // part of the big conversation.
      k.big_bytes += write_conversation(sub, k.big_id, target / 64, week_start + 3600000, rng);
      k.big_files.push_back(sub);
    }
    k.total_bytes = k.big_bytes;
    k.ids.push_back(k.big_id);
    int n = 0;
    // Fills the rest with logs of 1 to 13 MiB, spread over six projects and seven start days: n =
    // 8 lands in project 2 on day 1. The small projects come on top of the target.
    while (k.total_bytes < target) {
      std::string id = "c0nv" + std::to_string(100000 + n);
      auto project = "-home-dev-work-p" + std::to_string(n % 6);
      std::uint64_t size = (1u << 20) + rng() % (12u << 20);
      k.total_bytes += write_conversation(k.root / "projects" / project / (id + ".jsonl"), id, size,
                                          week_start + (n % 7) * 86400000LL, rng);
      k.ids.push_back(id);
      ++n;
    }
    // A home holds many small projects besides the busy ones.
    for (int p = 0; p < 250; ++p) {
      std::string id = "sm4ll" + std::to_string(100000 + p);
      k.total_bytes += write_conversation(k.root / "projects" / ("-home-dev-old-" + std::to_string(p)) / (id + ".jsonl"),
                                          id, 20000, week_start, rng);
      k.ids.push_back(id);
    }
    // Files nobody writes now, as most of a week's logs are.
    for (auto& e : fs::recursive_directory_iterator(k.root))
      fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(2));
    fs::last_write_time(k.root / "projects", fs::file_time_type::clock::now() - std::chrono::hours(2));
    // Warm the page cache.
    std::vector<char> buf(1 << 20);
    for (auto& e : fs::recursive_directory_iterator(k.root)) {
      if (!e.is_regular_file()) continue;
      std::ifstream f(e.path(), std::ios::binary);
      // The last, partial block fails the stream and ends the loop, but its bytes have been read
      // by then.
      while (f.read(buf.data(), buf.size())) {
      }
    }
    return k;
  }();
  return c;
}

// This is the process's peak, which never falls, so a difference shows only growth beyond every
// earlier high point.
long max_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_ColdReadOneConversation(benchmark::State& state) {
  Corpus& c = corpus();
  // Taken after corpus() so that memory used in generating the logs is not counted as growth.
  long rss_before = max_rss_kb();
  std::size_t records = 0;
  for (auto _ : state) {
    auto r = claude_records(c.settings, c.big_id);
    records = r.size();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.big_bytes));
  state.counters["records"] = static_cast<double>(records);
  state.counters["conv_MB"] = double(c.big_bytes) / (1 << 20);
  state.counters["rss_growth_MB"] = double(max_rss_kb() - rss_before) / 1024.0;
}

void BM_CachedUnchanged(benchmark::State& state) {
  Corpus& c = corpus();
  // A fresh cache per run, filled by the untimed call before the loop, so no timed pass pays for
  // the first read.
  LogCache cache;
  (void)claude_records(c.settings, c.big_id, &cache);
  for (auto _ : state) {
    auto r = claude_records(c.settings, c.big_id, &cache);
    benchmark::DoNotOptimize(r);
  }
  state.counters["cache_MB"] = double(cache.stats().memory) / (1 << 20);
}

void BM_CachedSliceUnchanged(benchmark::State& state) {
  Corpus& c = corpus();
  LogCache cache;
  (void)figures::slice_usage(c.settings, "claude", c.big_id, "2026-03-11", "2026-03-12", &cache);
  for (auto _ : state) {
    auto s = figures::slice_usage(c.settings, "claude", c.big_id, "2026-03-11", "2026-03-12", &cache);
    benchmark::DoNotOptimize(s);
  }
}

void BM_CachedAfterAppend(benchmark::State& state) {
  Corpus& c = corpus();
  LogCache cache;
  (void)claude_records(c.settings, c.big_id, &cache);
  const std::string line =
      "{\"timestamp\":\"2026-03-12T10:00:00.000Z\",\"requestId\":\"req_new\",\"message\":{\"id\":\"msg_new\","
      "\"model\":\"claude-sonnet-4-5-20250929\",\"usage\":{\"input_tokens\":3,\"output_tokens\":9}}}\n";
  std::size_t records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      // The inner scope closes the stream, which flushes the line to the file before the timed
      // read looks for it.
      std::ofstream f(c.big_files[0], std::ios::binary | std::ios::app);
      f << line;
    }
    state.ResumeTiming();
    auto r = claude_records(c.settings, c.big_id, &cache);
    records = r.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["records"] = static_cast<double>(records);
}

void BM_ColdReadWholeWeek(benchmark::State& state) {
  Corpus& c = corpus();
  std::size_t records = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter gives one pass's records and not a sum over iterations.
    records = 0;
    for (const auto& id : c.ids) records += claude_records(c.settings, id).size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.total_bytes));
  state.counters["records"] = static_cast<double>(records);
  state.counters["corpus_MB"] = double(c.total_bytes) / (1 << 20);
  state.counters["conversations"] = static_cast<double>(c.ids.size());
}

void BM_CachedWholeWeekUnchanged(benchmark::State& state) {
  Corpus& c = corpus();
  LogCache cache;
  for (const auto& id : c.ids) (void)claude_records(c.settings, id, &cache);
  for (auto _ : state) {
    for (const auto& id : c.ids) benchmark::DoNotOptimize(claude_records(c.settings, id, &cache));
  }
  // Conversations times iterations over the time, then inverted, gives seconds per conversation:
  // 300 in a 30 ms pass come to 0.0001, or 100 microseconds.
  state.counters["per_conversation_us"] = benchmark::Counter(
      double(c.ids.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["cache_MB"] = double(cache.stats().memory) / (1 << 20);
}

}  // namespace

BENCHMARK(BM_ColdReadOneConversation)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CachedUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CachedSliceUnchanged)->Unit(benchmark::kMicrosecond);
// Benchmarks run in the order registered by default. This one lengthens the big log for good, so
// those that need it as generated must stay above.
BENCHMARK(BM_CachedAfterAppend)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColdReadWholeWeek)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_CachedWholeWeekUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
