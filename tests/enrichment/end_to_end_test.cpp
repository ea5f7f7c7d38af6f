// The real engine on a temporary home: tool processes (the sleeper helper
// under a tool's name, started through the detaching launcher) come and go
// while their conversations' logs grow; the closed rows are enriched on the
// pool with the real ccusage reading the same home.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "enrichment/test_support.h"
#include "platform/child_process.h"
#include "platform/local_time.h"
#include "platform/processes.h"
#include "support/processes.h"
#include "support/real_ccusage.h"
#include "support/usage_entries.h"
#include "tavrolin/detection/detectors/catalogue.h"
#include "tavrolin/detection/engine.h"
#include "tavrolin/enrichment/enrichment.h"
#include "tavrolin/enrichment/enrichment_pool.h"
#include "tavrolin/records/store.h"
#include "tavrolin/usage_tools/usage_tools.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/time.h"

namespace tavrolin::enrichment {

using detection::Pid;
using records::Row;
using records::Store;

namespace {

namespace fs = std::filesystem;
using util::Json;

constexpr const char* kModel = "claude-sonnet-4-20250514";

// The real child runner with the temporary home for every child, counting
// runs. Runs whose tool arguments name `failing_slug` are replaced by the
// fake tool failing the way a broken usage tool does.
class HomeRunner : public platform::ChildRunner {
 public:
  HomeRunner(std::string home, std::string failing_slug = "")
      : home_(std::move(home)), failing_slug_(std::move(failing_slug)) {}
  platform::ChildResult run(const platform::ChildRequest& request) override {
    ++runs;
    auto copy = request;
    copy.env_overrides["HOME"] = home_;
    copy.env_overrides["USERPROFILE"] = home_;
    copy.env_overrides["CLAUDE_CONFIG_DIR"] = util::path_to_utf8(fs::path(util::path_from_utf8(home_)) / ".claude");
    copy.env_overrides["CODEX_HOME"] = util::path_to_utf8(fs::path(util::path_from_utf8(home_)) / ".codex");
    if (!failing_slug_.empty() &&
        std::find(request.argv.begin(), request.argv.end(), failing_slug_) != request.argv.end()) {
      copy.argv = {util::path_to_utf8(test::helper_path("fake_tool")), "--err", "  usage tool crashed \n",
                   "--exit", "3"};
    }
    return platform::run_child(copy);
  }
  std::atomic<int> runs{0};

 private:
  std::string home_;
  std::string failing_slug_;
};

// Real snapshots reduced to this test's processes, so that tool processes of
// tests running in parallel never reach this engine.
struct OwnedSnapshots {
  std::shared_ptr<platform::ProcessEnumerator> enumerator = platform::make_process_enumerator();
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::set<Pid>> pids = std::make_shared<std::set<Pid>>();
  void add(Pid pid) const {
    std::lock_guard<std::mutex> lock(*mutex);
    pids->insert(pid);
  }
  detection::Snapshot operator()() const {
    detection::Snapshot s = detection::take_snapshot(enumerator);
    std::lock_guard<std::mutex> lock(*mutex);
    std::erase_if(s, [&](const auto& kv) { return !pids->count(kv.first); });
    return s;
  }
};

bool wait_for(const std::function<bool()>& done, double seconds = 90) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string iso_ms(util::Micros t) {
  // The tools write milliseconds and "Z".
  std::string s = util::format_utc_iso(t - t % 1000 + (t % 1000000 == 0 ? 1000 : 0));
  return s.substr(0, 23) + "Z";
}

// One billed Claude reply, compact as the tool writes it.
std::string claude_reply(const std::string& conv, util::Micros at, int input, int output, const std::string& key) {
  return R"({"type":"assistant","timestamp":")" + iso_ms(at) + R"(","sessionId":")" + conv +
         R"(","requestId":"req_)" + key + R"(","entrypoint":"cli","message":{"id":"msg_)" + key +
         R"(","type":"message","role":"assistant","model":")" + kModel + R"(","usage":{"input_tokens":)" +
         std::to_string(input) + R"(,"output_tokens":)" + std::to_string(output) +
         R"(,"cache_read_input_tokens":0,"cache_creation_input_tokens":0}}})" "\n";
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    home = root.path() / "home";
    fs::create_directories(home);
    const std::map<std::string, std::string> env = {{"TAVROLIN_MIN_ENRICH_DURATION", "2.5"},
                                                    {"TAVROLIN_POLL_INTERVAL", "0.1"}};
    records::SettingsContext ctx;
    ctx.env = [env](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    ctx.home = util::path_to_utf8(home);
    ctx.install_root = TAVROLIN_TEST_SOURCE_DIR;
    ctx.is_windows = test::kWindows;
    settings = records::load_settings(ctx);
    std::string why;
    const auto vendor = test::real_ccusage_dir(root.path(), why);
    if (!vendor) GTEST_SKIP() << why;
    settings.vendor_root = util::path_to_utf8(*vendor);
    settings.node_bin = util::path_to_utf8(*vendor / (test::kWindows ? "node.exe" : "node"));
    // Nothing may be fetched: the fallback points nowhere.
    settings.npx_bin = util::path_to_utf8(root.path() / "npx-must-not-run");
    settings.enrichment_subprocess_timeout_seconds = 120;
    projects = home / ".claude" / "projects";
    fs::create_directories(projects);  // where Claude Code keeps its logs
  }

  // Starts the real engine with the enrichment scheduler on a thread of its own.
  void start_engine(platform::ChildRunner& runner) {
    store = std::make_unique<Store>(settings.db_path);
    reader = std::make_unique<Store>(settings.db_path);
    auto all = detection::detectors::engine_detectors(
        detection::detectors::build_all_detectors(detection::detectors::DetectorContext::for_process(settings)));
    tools = std::make_unique<usage_tools::UsageTools>(settings, runner);
    scheduler = std::make_shared<EnrichmentScheduler>(settings, *store, detection::detectors::detectors_by_tool(all), *tools);
    engine = std::make_unique<detection::DetectionEngine>(*store, all, scheduler, owned);
    loop = std::thread([this] { engine->run_forever(nullptr, settings.poll_interval_seconds); });
  }

  void stop_engine() {
    if (!engine) return;
    engine->stop();
    if (loop.joinable()) loop.join();
  }

  void TearDown() override {
    stop_engine();
    processes.clear();
  }

  // A tool process in `folder`, seen only by this test's engine; waits for its open row.
  Row launch(const std::string& name, const fs::path& folder, std::vector<std::string> args = {}) {
    fs::create_directories(folder);
    std::vector<std::string> argv = {util::path_to_utf8(bin.make(name))};
    argv.insert(argv.end(), args.begin(), args.end());
    processes.push_back(std::make_unique<test::TestProcess>(test::launch_detached(argv, util::path_to_utf8(folder))));
    const Pid pid = processes.back()->pid;
    owned.add(pid);
    std::optional<Row> row;
    EXPECT_TRUE(wait_for([&] {
      for (auto& r : reader->get_open_sessions()) {
        if (r.get_int("pid") == pid) row = r;
      }
      return row.has_value();
    })) << name << " was never seen";
    return row.value_or(Row{});
  }

  void end(const Row& row) {
    for (auto& p : processes) {
      if (p->pid == row.get_int("pid")) p->kill();
    }
  }

  Row settled(const Row& row) {
    const auto id = *row.get_int("id");
    std::optional<Row> now;
    EXPECT_TRUE(wait_for([&] {
      now = reader->get_session(id);
      return now && !now->is_null("ended_at") && now->get_text("enrichment_status") != "pending";
    })) << "row " << id << " was never enriched";
    return *now;
  }

  // Waits until `row` has lived at least `seconds` by the wall clock.
  static void live_for(const Row& row, double seconds) {
    const auto start = *util::parse_iso(*row.get_text("started_at"));
    wait_for([&] { return util::seconds_between(start, util::now_micros()) >= seconds; }, 60);
  }

  fs::path log_of(const Row& row, const std::string& conv) {
    return projects / figures::detail::normalize_repo_path(*row.get_text("repo"), settings.is_windows) / (conv + ".jsonl");
  }

  test::TempDir root;
  fs::path home, projects;
  records::Settings settings;
  test::ToolBin bin;
  OwnedSnapshots owned;
  std::vector<std::unique_ptr<test::TestProcess>> processes;
  std::unique_ptr<Store> store, reader;
  std::unique_ptr<usage_tools::UsageTools> tools;
  std::shared_ptr<EnrichmentScheduler> scheduler;
  std::unique_ptr<detection::DetectionEngine> engine;
  std::thread loop;
};

// Claude Code on Windows is recognised by its package path on the command line.
const std::vector<std::string> kClaudeArgs = {"@anthropic-ai/claude-code/cli.js"};

TEST_F(EndToEnd, ClosedClaudeSessionsTakeTheirOwnConversationSlicedToTheDay) {
  HomeRunner runner(util::path_to_utf8(home));
  start_engine(runner);
  const fs::path proj = root.path() / "proj", other = root.path() / "other";

  // A runs and its conversation gains two replies; B starts in the same folder.
  Row a = launch("claude", proj, kClaudeArgs);
  test::append_text(log_of(a, "conv-a"), claude_reply("conv-a", util::now_micros(), 100, 10, "a1"));
  sleep_ms(200);
  test::append_text(log_of(a, "conv-a"), claude_reply("conv-a", util::now_micros(), 200, 20, "a2"));
  Row b = launch("claude", proj, kClaudeArgs);
  live_for(a, 2.7);
  end(a);
  a = settled(a);
  // B's own conversation, written once A has gone.
  test::append_text(log_of(b, "conv-b"), claude_reply("conv-b", util::now_micros(), 300, 30, "b1"));

  // C resumes, in another folder, a conversation begun yesterday.
  std::vector<std::string> resume = kClaudeArgs;
  resume.insert(resume.end(), {"--resume", "conv-c"});
  Row c = launch("claude", other, resume);
  const util::Micros yesterday_noon = *platform::local_day_start(*util::add_days(platform::local_today(), -1)) +
                                      12LL * 3600 * 1000000;
  test::append_text(log_of(c, "conv-c"), claude_reply("conv-c", yesterday_noon, 1000, 100, "c1") +
                                             claude_reply("conv-c", util::now_micros(), 3000, 300, "c2"));
  live_for(b, 2.7);
  live_for(c, 2.7);
  end(b);
  end(c);

  b = settled(b);
  c = settled(c);
  stop_engine();
  EXPECT_EQ(runner.runs, 3);  // one ccusage run per closed row

  // What the real ccusage says about the same day.
  const util::DayWindow window = *figures::session_date_range(*c.get_text("started_at"), c.get_text("ended_at"));
  const std::string since = window.since_text(), until = window.until_text();
  std::map<std::string, records::UsageEntry> ref;
  for (const auto& e : tools->fetch_ccusage_sessions("claude", since, until)) ref[e.id.value_or("")] = e;
  ASSERT_EQ(ref.size(), 3u);

  for (const auto& [row, conv] : {std::pair{a, "conv-a"}, std::pair{b, "conv-b"}}) {
    SCOPED_TRACE(conv);
    EXPECT_EQ(row.get_text("enrichment_status"), "matched");
    EXPECT_EQ(row.get_text("enrichment_source"), "ccusage");
    EXPECT_EQ(row.get_text("enrichment_external_id"), conv);
    EXPECT_EQ(row.get_int("tokens_total"), std::get<std::int64_t>(ref[conv].tokens.total()));
    EXPECT_EQ(row.get_int("tokens_input"), std::get<std::int64_t>(ref[conv].tokens[records::TokenFigure::Input]));
    EXPECT_DOUBLE_EQ(*row.get_real("cost_usd"), test::number_of(ref[conv].cost));
    EXPECT_EQ(row.get_text("models"), kModel);
  }
  EXPECT_EQ(a.get_int("tokens_total"), 330);
  EXPECT_EQ(b.get_int("tokens_total"), 330);

  // ccusage reports the resumed conversation's lifetime; the row keeps today's
  // replies and today's share of the cost, by weight (output weighs 5 inputs).
  const records::UsageEntry& life = ref["conv-c"];
  ASSERT_EQ(life.tokens.total(), records::Value{std::int64_t{4400}});
  EXPECT_EQ(c.get_text("enrichment_status"), "matched");
  EXPECT_EQ(c.get_text("enrichment_external_id"), "conv-c");
  EXPECT_EQ(c.get_int("tokens_input"), 3000);
  EXPECT_EQ(c.get_int("tokens_output"), 300);
  EXPECT_EQ(c.get_int("tokens_total"), 3300);
  const double today_weight = 3000 + 5 * 300, lifetime_weight = 4000 + 5 * 400;
  EXPECT_NEAR(*c.get_real("cost_usd"), test::number_of(life.cost) * today_weight / lifetime_weight, 1e-12);

  // Every entry is held by one row only.
  EXPECT_EQ(reader->claimed_external_ids("Claude Code", std::nullopt),
            (std::set<std::string>{"conv-a", "conv-b", "conv-c"}));
}

TEST_F(EndToEnd, ShortUnsupportedUndatableEmptyAndFailingSessions) {
  HomeRunner runner(util::path_to_utf8(home), "codex");
  // However late a loaded machine sees it go, a session ended at once stays
  // under an hour: the first engine's minimum. The second engine has the
  // usual one, which the other sessions outlive.
  const double minimum = settings.enrichment_min_duration_seconds;
  settings.enrichment_min_duration_seconds = 3600;
  start_engine(runner);
  const fs::path proj = root.path() / "proj", empty = root.path() / "empty";

  Row blink = launch("claude", proj, kClaudeArgs);
  end(blink);
  blink = settled(blink);
  stop_engine();
  engine.reset();
  scheduler.reset();
  settings.enrichment_min_duration_seconds = minimum;
  start_engine(runner);
  Row aider = launch("aider", proj);
  Row lonely = launch("claude", empty, kClaudeArgs);
  Row codex = launch("codex", proj);
  // A Gemini chat whose messages carry no times: ccusage lists it, nothing dates it.
  test::write_text(home / ".gemini" / "tmp" / "abc" / "chats" / "session-1.json",
                   R"({"sessionId":"g-1","projectHash":"abc","messages":[{"id":"m1","type":"gemini","model":"gemini-2.5-pro","tokens":{"input":500,"output":40,"cached":100,"thoughts":10,"tool":0,"total":550}}]})");
  Row gemini = launch("gemini", proj);
  for (const Row* r : {&aider, &lonely, &codex, &gemini}) live_for(*r, 2.7);
  for (const Row* r : {&aider, &lonely, &codex, &gemini}) end(*r);

  blink = settled(blink);
  aider = settled(aider);
  lonely = settled(lonely);
  codex = settled(codex);
  gemini = settled(gemini);
  stop_engine();

  EXPECT_EQ(blink.get_text("enrichment_status"), "too_short");
  EXPECT_EQ(aider.get_text("enrichment_status"), "unsupported");
  EXPECT_EQ(lonely.get_text("enrichment_status"), "no_data");
  EXPECT_EQ(codex.get_text("enrichment_status"), "error");
  EXPECT_EQ(gemini.get_text("enrichment_status"), "approximate_daily");
  EXPECT_EQ(gemini.get_text("enrichment_source"), "ccusage");
  EXPECT_EQ(gemini.get_text("enrichment_external_id"), "g-1");
  EXPECT_EQ(gemini.get_int("tokens_total"), 550);
  for (const Row* r : {&blink, &aider, &lonely, &codex}) {
    EXPECT_TRUE(r->is_null("enrichment_source"));
    EXPECT_TRUE(r->is_null("tokens_total"));
    EXPECT_TRUE(r->is_null("enrichment_external_id"));
  }
  // Only the rows that had a source ran a usage tool: the empty Claude row,
  // the failing Codex row and the Gemini row.
  EXPECT_EQ(runner.runs, 3);
}

}  // namespace
}  // namespace tavrolin::enrichment
