// The shared usage answers: one run per question however many ask, answers
// kept while the tool's files are unchanged, no run where no file can answer.
#include "tavrolin/usage_tools/usage_answers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/local_time.h"
#include "support/env_lookup.h"
#include "support/temp_dir.h"
#include "support/usage_entries.h"
#include "support/wait.h"
#include "tavrolin/util/time.h"

using namespace tavrolin;
using namespace tavrolin::usage_tools;
using test::TempDir;
using util::Json;

namespace {

namespace fs = std::filesystem;

// Counts every call, answers with the call's number; can hold its callers
// until released, and fail on request.
class CountingFetcher : public UsageFetcher {
 public:
  records::UsageEntries fetch_ccusage_sessions(const std::string& slug, const std::string& since,
                                      const std::string& until) override {
    return answer("ccusage " + slug + " " + since + " " + until);
  }
  records::UsageEntries fetch_aiusage_sessions(const std::string& slug, const std::string& since,
                                      const std::string& until) override {
    return answer("aiusage " + slug + " " + since + " " + until);
  }
  void hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
    }
    cv_.notify_all();
  }
  std::atomic<int> calls{0};
  std::atomic<int> fail_next{0};
  std::atomic<int> most_at_once{0};

 private:
  records::UsageEntries answer(const std::string& what) {
    const int n = ++calls;
    const int now = ++running_;
    for (int seen = most_at_once; now > seen && !most_at_once.compare_exchange_weak(seen, now);) {
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [&] { return !held_; });
    }
    --running_;
    if (fail_next > 0) {
      --fail_next;
      throw records::EnrichmentRunError("run " + std::to_string(n) + " failed");
    }
    records::UsageEntry entry;  // the run's number travels in its message count
    entry.id = what;
    entry.messages = std::int64_t{n};
    return {entry};
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  std::atomic<int> running_{0};
};

std::string today() { return platform::local_today(); }
std::string days_from_today(int n) { return util::add_days(today(), n).value(); }

void append(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::app | std::ios::binary) << text;
}

// A modification time `seconds` before now (clear of the 2 s in which a
// change may go unseen).
void set_age(const fs::path& file, int seconds) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

struct Service {
  TempDir dir;
  fs::path claude = dir.path() / "claude";
  fs::path codex = dir.path() / "codex";
  CountingFetcher inner;
  double clock = 1000;
  UsageAnswers answers{inner,
                       {{"claude", {claude.string()}}, {"codex", {codex.string()}}},
                       AnswerOptions{.max_answers = 64, .unknown_display_seconds = 5, .bypass = false},
                       [this] { return clock; }};
};

TEST(UsageAnswers, ConcurrentCallersOfOneQuestionShareOneRun) {
  Service s;
  append(s.claude / "p" / "a.jsonl", "{}\n");
  set_age(s.claude / "p" / "a.jsonl", 60);
  s.inner.hold();
  constexpr int callers = 8;
  std::vector<records::UsageEntries> got(callers);
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i)
    threads.emplace_back([&, i] {
      got[i] = (i % 2 ? s.answers.exact() : s.answers.display()).fetch_ccusage_sessions("claude", today(), days_from_today(1));
    });
  // Every caller but the one running is waiting for its run.
  EXPECT_TRUE(test::wait_until([&] { return s.answers.stats().waiting == callers - 1; }));
  s.inner.release();
  for (auto& t : threads) t.join();
  EXPECT_EQ(s.inner.calls, 1);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(s.answers.stats().joined, static_cast<std::uint64_t>(callers - 1));
  // Another question is another run.
  s.answers.exact().fetch_ccusage_sessions("claude", days_from_today(-1), days_from_today(1));
  EXPECT_EQ(s.inner.calls, 2);
}

TEST(UsageAnswers, ACallerWhoseFilesChangedDuringARunWaitsForItThenRunsAgain) {
  // Two runs of one question never go at once (each reads the whole tree).
  Service s;
  const fs::path log = s.claude / "p" / "a.jsonl";
  append(log, "{}\n");
  set_age(log, 60);
  s.inner.hold();
  records::UsageEntries first, second;
  std::thread a([&] { first = s.answers.display().fetch_ccusage_sessions("claude", today(), days_from_today(1)); });
  EXPECT_TRUE(test::wait_until([&] { return s.inner.calls == 1; }));
  append(log, "{}\n");
  set_age(log, 50);
  std::thread b([&] { second = s.answers.exact().fetch_ccusage_sessions("claude", today(), days_from_today(1)); });
  EXPECT_TRUE(test::wait_until([&] { return s.answers.stats().waiting == 1; }));
  s.inner.release();
  a.join();
  b.join();
  EXPECT_EQ(s.inner.calls, 2);
  EXPECT_EQ(s.inner.most_at_once, 1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(test::count_of(second[0].messages), 2);  // its own run, after the change
  EXPECT_EQ(test::count_of(first[0].messages), 1);
}

TEST(UsageAnswers, AnAnswerLastsUntilAFileTheToolReadsChanges) {
  Service s;
  const fs::path log = s.claude / "proj" / "conv.jsonl";
  append(log, "{\"n\":1}\n");
  set_age(log, 3600);
  auto ask = [&] { return s.answers.exact().fetch_ccusage_sessions("claude", today(), days_from_today(1)); };
  struct Step {
    const char* what;
    std::function<void()> change;
    int runs_after;
  };
  const std::vector<Step> steps = {
      {"first question", [] {}, 1},
      {"nothing changed", [] {}, 1},
      {"a line appended", [&] { append(log, "{\"n\":2}\n"); set_age(log, 3000); }, 2},
      {"touched, not a byte changed", [&] { set_age(log, 2000); }, 2},
      {"rewritten, same size", [&] { std::ofstream(log, std::ios::binary) << "{\"n\":3}\n{\"n\":4}\n"; set_age(log, 1900); }, 3},
      {"a new file", [&] { append(s.claude / "proj" / "other.jsonl", "{}\n"); set_age(s.claude / "proj" / "other.jsonl", 100); }, 4},
      {"a file removed", [&] { fs::remove(s.claude / "proj" / "other.jsonl"); }, 5},
      {"a file of another tool", [&] { append(s.codex / "x.jsonl", "{}\n"); set_age(s.codex / "x.jsonl", 100); }, 5},
      {"nothing changed again", [] {}, 5},
  };
  for (const auto& step : steps) {
    step.change();
    records::UsageEntries got = ask();
    EXPECT_EQ(s.inner.calls, step.runs_after) << step.what;
    ASSERT_EQ(got.size(), 1u) << step.what;
    EXPECT_EQ(test::count_of(got[0].messages), step.runs_after) << step.what;  // the latest run's answer
  }
}

TEST(UsageAnswers, AFileJustWrittenIsTrustedForTheDisplayOnly) {
  // Within the clock's granularity a same-size rewrite would not show.
  Service s;
  append(s.claude / "p" / "a.jsonl", "{}\n");
  for (int i = 0; i < 2; ++i) s.answers.exact().fetch_ccusage_sessions("claude", today(), days_from_today(1));
  EXPECT_EQ(s.inner.calls, 2);
  for (int i = 0; i < 2; ++i) s.answers.display().fetch_ccusage_sessions("claude", today(), days_from_today(1));
  EXPECT_EQ(s.inner.calls, 2);  // the display took the last exact answer
}

TEST(UsageAnswers, NoRunWithoutAFileModifiedInTheWindow) {
  Service s;
  // No folder at all, an empty folder, then only files older than the window.
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::string slug, since, until;
    int runs;
  };
  const std::vector<Case> cases = {
      {"no Codex folder", [] {}, "codex", today(), days_from_today(1), 0},
      {"an empty Codex folder", [&] { fs::create_directories(s.codex); }, "codex", today(), days_from_today(1), 0},
      {"a Claude log of ten days ago, asked for today",
       [&] { append(s.claude / "p" / "old.jsonl", "{}\n"); set_age(s.claude / "p" / "old.jsonl", 10 * 86400); },
       "claude", today(), days_from_today(1), 0},
      {"the same log, asked for five days ago", [] {}, "claude", days_from_today(-5), days_from_today(-4), 0},
      {"the same log, asked for its own day", [] {}, "claude", days_from_today(-10), days_from_today(-9), 1},
      {"a slug whose folders are unknown runs", [] {}, "gemini", today(), days_from_today(1), 2},
  };
  for (const auto& c : cases) {
    c.setup();
    records::UsageEntries got = s.answers.exact().fetch_ccusage_sessions(c.slug, c.since, c.until);
    EXPECT_EQ(s.inner.calls, c.runs) << c.what;
    if (s.inner.calls == 0) {
      EXPECT_TRUE(got.empty()) << c.what;
    }
  }
  EXPECT_EQ(s.answers.stats().no_files, 4u);
}

TEST(UsageAnswers, FailuresAreNotKept) {
  Service s;
  append(s.claude / "p" / "a.jsonl", "{}\n");
  set_age(s.claude / "p" / "a.jsonl", 60);
  s.inner.fail_next = 1;
  EXPECT_THROW(s.answers.display().fetch_ccusage_sessions("claude", today(), days_from_today(1)), records::EnrichmentRunError);
  EXPECT_EQ(s.answers.stats().answers, 0u);
  records::UsageEntries got = s.answers.display().fetch_ccusage_sessions("claude", today(), days_from_today(1));
  EXPECT_EQ(s.inner.calls, 2);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(test::count_of(got[0].messages), 2);
}

TEST(UsageAnswers, AFailedRunFailsThoseWaitingForItOnly) {
  Service s;
  append(s.claude / "p" / "a.jsonl", "{}\n");
  set_age(s.claude / "p" / "a.jsonl", 60);
  s.inner.hold();
  s.inner.fail_next = 1;
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      try {
        s.answers.exact().fetch_ccusage_sessions("claude", today(), days_from_today(1));
      } catch (const records::EnrichmentRunError&) {
        ++failed;
      }
    });
  EXPECT_TRUE(test::wait_until([&] { return s.answers.stats().waiting == 2; }));
  s.inner.release();
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed, 3);
  EXPECT_EQ(s.inner.calls, 1);
  // The next caller runs again.
  EXPECT_EQ(s.answers.exact().fetch_ccusage_sessions("claude", today(), days_from_today(1)).size(), 1u);
  EXPECT_EQ(s.inner.calls, 2);
}

// A service with live figures: the reader finds `reader_input` input tokens
// in every conversation of an answer.
struct LiveService {
  TempDir dir;
  fs::path claude = dir.path() / "claude";
  CountingFetcher inner;
  std::atomic<double> clock{1000};
  std::atomic<int> reader_input{10};
  UsageAnswers answers{inner,
                       {{"claude", {claude.string()}}},
                       AnswerOptions{.live_run_seconds = 30, .bypass = false},
                       [this] { return clock.load(); },
                       {},
                       [this](const std::string&, const records::UsageEntries& entries) {
                         ConversationTokens out;
                         for (const auto& e : entries)
                           if (e.id) out[*e.id]["claude-sonnet-4-5"].input = reader_input;
                         return out;
                       }};
};

TEST(UsageAnswers, TheDisplayNeverWaitsForARunOnceThereIsAnAnswerButExactCallersDo) {
  LiveService s;
  const fs::path log = s.claude / "p" / "a.jsonl";
  append(log, "{}\n");
  set_age(log, 60);
  auto display = [&] { return s.answers.display().fetch_ccusage_sessions("claude", today(), days_from_today(1)); };
  auto exact = [&] { return s.answers.exact().fetch_ccusage_sessions("claude", today(), days_from_today(1)); };
  auto answered = [](std::future<records::UsageEntries>& f) {
    return f.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  };

  // The first answer is waited for: there is nothing to show before it.
  s.inner.hold();
  auto first = std::async(std::launch::async, display);
  ASSERT_TRUE(test::wait_until([&] { return s.inner.calls == 1; }));
  EXPECT_NE(first.wait_for(std::chrono::milliseconds(200)), std::future_status::ready);
  s.inner.release();
  ASSERT_EQ(first.get().size(), 1u);

  // The session writes on; past the live span the display starts a run and,
  // while it goes on, is given the last answer with what the reader found
  // since (25 - 10 tokens).
  append(log, "{}\n");
  set_age(log, 50);
  s.reader_input = 25;
  s.clock = 1031;
  s.inner.hold();
  auto during = std::async(std::launch::async, display);
  ASSERT_TRUE(test::wait_until([&] { return s.inner.calls == 2; }));
  const bool display_answered = answered(during);
  if (!display_answered) s.inner.release();
  ASSERT_TRUE(display_answered) << "the display waited for the run";
  records::UsageEntries got = during.get();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(test::count_of(got[0].messages), 1);
  EXPECT_EQ(test::count_of(got[0].tokens[records::TokenFigure::Input]), 15);
  EXPECT_EQ(s.answers.stats().refreshing, 1u);
  // Others asking for the display meanwhile are answered so too, with no second run.
  EXPECT_EQ(test::count_of(display()[0].messages), 1);
  EXPECT_EQ(s.inner.calls, 2);

  // An exact caller waits for the run and gets its answer.
  auto sweep = std::async(std::launch::async, exact);
  EXPECT_TRUE(test::wait_until([&] { return s.answers.stats().waiting == 1; }));
  EXPECT_NE(sweep.wait_for(std::chrono::milliseconds(200)), std::future_status::ready);
  s.inner.release();
  ASSERT_TRUE(answered(sweep));
  EXPECT_EQ(test::count_of(sweep.get()[0].messages), 2);
  EXPECT_TRUE(test::wait_until([&] { return s.answers.stats().refreshing == 0; }));
  EXPECT_EQ(test::count_of(display()[0].messages), 2);
  EXPECT_EQ(s.inner.calls, 2);

  // A run started for the display that fails is not kept; the next display
  // question runs itself and is told of a failure.
  append(log, "{}\n");
  set_age(log, 40);
  s.clock = 1062;
  s.inner.fail_next = 1;
  EXPECT_EQ(test::count_of(display()[0].messages), 2);
  EXPECT_TRUE(test::wait_until([&] { return s.answers.stats().refreshing == 0; }));
  EXPECT_EQ(s.inner.calls, 3);
  s.inner.fail_next = 1;
  EXPECT_THROW(display(), records::EnrichmentRunError);
  EXPECT_EQ(test::count_of(display()[0].messages), 5);
  EXPECT_EQ(s.answers.stats().answers, 1u);
}

TEST(UsageAnswers, UnknownFoldersServeTheDisplayBrieflyAndExactCallersNever) {
  Service s;
  auto display = [&] { return s.answers.display().fetch_aiusage_sessions("copilot", today(), days_from_today(1)); };
  auto exact = [&] { return s.answers.exact().fetch_aiusage_sessions("copilot", today(), days_from_today(1)); };
  display();
  EXPECT_EQ(s.inner.calls, 1);
  s.clock += 5;
  display();
  EXPECT_EQ(s.inner.calls, 1);
  exact();
  exact();
  EXPECT_EQ(s.inner.calls, 3);
  s.clock += 5;  // the exact run's answer is 5 s old: still good for the display
  EXPECT_EQ(test::count_of(display()[0].messages), 3);
  s.clock += 0.5;
  EXPECT_EQ(test::count_of(display()[0].messages), 4);
  EXPECT_EQ(s.inner.calls, 4);
}

TEST(UsageAnswers, MemoryIsBoundedByTheNumberOfAnswers) {
  TempDir dir;
  CountingFetcher inner;
  UsageAnswers answers(inner, {}, AnswerOptions{.max_answers = 2, .unknown_display_seconds = 5, .bypass = false},
                       [] { return 0.0; });
  auto ask = [&](int day) { answers.display().fetch_aiusage_sessions("copilot", days_from_today(day), today()); };
  ask(-1);
  ask(-2);
  ask(-1);  // kept, and now the more recently used
  EXPECT_EQ(inner.calls, 2);
  ask(-3);  // pushes out -2
  EXPECT_EQ(answers.stats().answers, 2u);
  ask(-1);
  EXPECT_EQ(inner.calls, 3);
  ask(-2);
  EXPECT_EQ(inner.calls, 4);

  // And by the entries in them: each answer here holds one.
  CountingFetcher other;
  UsageAnswers by_entries(other, {},
                          AnswerOptions{.max_answers = 64, .max_entries = 1, .unknown_display_seconds = 5, .bypass = false},
                          [] { return 0.0; });
  by_entries.display().fetch_aiusage_sessions("copilot", today(), days_from_today(1));
  by_entries.display().fetch_aiusage_sessions("copilot", days_from_today(-1), today());
  EXPECT_EQ(by_entries.stats().answers, 1u);
  EXPECT_EQ(by_entries.stats().entries, 1u);
  by_entries.display().fetch_aiusage_sessions("copilot", today(), days_from_today(1));
  EXPECT_EQ(other.calls, 3);
}

TEST(UsageAnswers, TheBenchmarkBypassRunsEveryCall) {
  TempDir dir;
  CountingFetcher inner;
  UsageAnswers answers(inner, {{"codex", {dir.str("codex")}}},
                       AnswerOptions{.max_answers = 64, .unknown_display_seconds = 5, .bypass = true});
  for (int i = 0; i < 3; ++i) answers.display().fetch_ccusage_sessions("codex", today(), days_from_today(1));
  EXPECT_EQ(inner.calls, 3);  // even with no Codex folder: as before the shared answers
}

TEST(LogFingerprint, ChangesWithEveryChangeToTheFilesEitherWayOfStamping) {
  for (bool listing_lags : {false, true}) {
    TempDir dir;
    const fs::path a = dir.path() / "p" / "a.jsonl", b = dir.path() / "p" / "q" / "b.jsonl";
    append(a, "{}\n");
    set_age(a, 3600);
    const std::vector<std::string> roots = {dir.str("p"), dir.str("missing")};
    const std::int64_t day_ago = util::now_micros() - std::int64_t{86400} * 1'000'000;
    auto fp = [&] { return fingerprint_logs(roots, day_ago, listing_lags); };
    LogFingerprint before = fp();
    EXPECT_TRUE(before.complete);
    EXPECT_TRUE(before.any_since);
    EXPECT_FALSE(before.recent);
    EXPECT_EQ(before.files, 1u);
    EXPECT_EQ(fp(), before) << listing_lags;
    append(a, "{}\n");
    set_age(a, 3600);  // grown, same time
    LogFingerprint grown = fp();
    EXPECT_NE(grown, before) << listing_lags;
    set_age(a, 1800);  // touched: not a byte changed
    EXPECT_EQ(fp(), grown) << listing_lags;
    std::ofstream(a, std::ios::binary) << "[]\n[]\n";  // rewritten to the same size
    set_age(a, 1700);
    LogFingerprint touched = fp();
    EXPECT_NE(touched, grown) << listing_lags;
    append(b, "{}\n");  // a new file in a new folder, just written
    LogFingerprint added = fp();
    EXPECT_NE(added, touched) << listing_lags;
    EXPECT_TRUE(added.recent);
    fs::remove(b);
    EXPECT_EQ(fp(), touched) << listing_lags;
    set_age(a, 3 * 86400);  // older than the threshold
    EXPECT_FALSE(fp().any_since) << listing_lags;
    // Too many files to tell: matches nothing, not even itself.
    append(b, "{}\n");
    LogFingerprint bounded = fingerprint_logs(roots, day_ago, listing_lags, 1);
    EXPECT_FALSE(bounded.complete);
    EXPECT_NE(bounded, bounded);
  }
}

TEST(CcusageToolRoots, FoldersTheToolReads) {
  auto p = [](std::initializer_list<const char*> parts) {
    fs::path out;
    for (const char* part : parts) out /= part;
    return out.string();
  };
  ToolRoots plain = ccusage_tool_roots(p({"h"}), test::env_of({}));
  EXPECT_EQ(plain["claude"], (std::vector<std::string>{p({"h", ".config", "claude", "projects"}), p({"h", ".claude", "projects"})}));
  EXPECT_EQ(plain["codex"], (std::vector<std::string>{p({"h", ".codex", "sessions"}), p({"h", ".codex", "archived_sessions"})}));
  // A config folder holding projects/ gives that; any other folder is itself the projects folder.
  TempDir dir;
  fs::create_directories(dir.path() / "a" / "projects");
  const std::string a = dir.str("a"), b = dir.str("b");
  ToolRoots set = ccusage_tool_roots(p({"h"}), test::env_of({{"CLAUDE_CONFIG_DIR", " " + a + " , " + b + ","}, {"CODEX_HOME", "c"}}));
  EXPECT_EQ(set["claude"], (std::vector<std::string>{(fs::path(a) / "projects").string(), b}));
  EXPECT_EQ(set["codex"], (std::vector<std::string>{p({"c", "sessions"}), p({"c", "archived_sessions"})}));
  EXPECT_TRUE(ccusage_tool_roots("", test::env_of({})).empty());  // unknown: no folders to trust
}

}  // namespace

namespace {

// With learned prices the display runs the tool only for a model no answer
// named yet, or once the check interval has passed for the tool.
TEST(UsageAnswers, WithLearnedPricesTheDisplayRunsForAnUnnamedModelOrTheCheckOnly) {
  TempDir dir;
  const fs::path log = dir.path() / "claude" / "p" / "a.jsonl";
  CountingFetcher inner;
  LearnedPrices prices;
  std::atomic<double> clock{1000};
  std::atomic<int> reader_input{10};
  std::string reader_model = "m1";
  std::mutex model_lock;
  UsageAnswers answers{inner,
                       {{"claude", {(dir.path() / "claude").string()}}},
                       AnswerOptions{.live_run_seconds = 30, .check_run_seconds = 600, .prices = &prices,
                                     .bypass = false},
                       [&] { return clock.load(); },
                       {},
                       [&](const std::string&, const records::UsageEntries& entries) {
                         std::lock_guard<std::mutex> lock(model_lock);
                         ConversationTokens out;
                         for (const auto& e : entries)
                           if (e.id) out[*e.id][reader_model].input = reader_input;
                         return out;
                       }};
  auto name = [&](const std::string& model) {
    records::UsageEntry e;
    e.model_names = {model};
    prices.learn("claude", {e}, {});
  };
  auto display = [&] { return answers.display().fetch_ccusage_sessions("claude", today(), days_from_today(1)); };
  struct Step {
    const char* what;
    double at;
    const char* model;  // the model the reader's gain is of
    int runs;           // the tool's runs after the step
  };
  append(log, "{}\n");
  set_age(log, 60);
  ASSERT_EQ(display().size(), 1u);
  name("m1");
  const std::vector<Step> steps = {
      {"a named model gains, within the live span", 1010, "m1", 1},
      {"past the live span", 1100, "m1", 1},
      {"just before the check", 1599, "m1", 1},
      {"a model no answer named", 1620, "m2", 2},
      {"named since, past the live span", 1700, "m2", 2},
      {"the check is due for the tool", 2221, "m2", 3},
      {"after the check", 2300, "m2", 3},
  };
  for (const Step& step : steps) {
    if (std::string(step.what) == "named since, past the live span") name("m2");
    append(log, "{}\n");
    set_age(log, 30);
    {
      std::lock_guard<std::mutex> lock(model_lock);
      reader_model = step.model;
    }
    reader_input += 5;
    clock = step.at;
    EXPECT_EQ(display().size(), 1u) << step.what;
    EXPECT_TRUE(test::wait_until([&] { return answers.stats().refreshing == 0; })) << step.what;
    EXPECT_EQ(inner.calls, step.runs) << step.what;
  }
  EXPECT_NEAR(answers.seconds_since_run("claude"), 2300 - 2221, 1e-9);
  EXPECT_TRUE(std::isinf(answers.seconds_since_run("codex")));
  // The history's reads claim the same clock: the first claim of an interval
  // holds the check back, and a check that ran holds the next claim back.
  const auto check_at = [&](double at) {
    append(log, "{}\n");
    set_age(log, 30);
    reader_input += 5;
    clock = at;
    EXPECT_EQ(display().size(), 1u);
    EXPECT_TRUE(test::wait_until([&] { return answers.stats().refreshing == 0; }));
    return inner.calls.load();
  };
  clock = 2830;
  EXPECT_TRUE(answers.claim_run("claude", 600));
  EXPECT_EQ(check_at(2831), 3);
  EXPECT_EQ(check_at(3429), 3);
  EXPECT_EQ(check_at(3431), 4);
  clock = 3440;
  EXPECT_FALSE(answers.claim_run("claude", 600));
  EXPECT_TRUE(answers.claim_run("claude", 0));  // the read of logs gone quiet goes whatever the clock
  // Exact callers are unchanged: files moved, so they run.
  append(log, "{}\n");
  set_age(log, 30);
  EXPECT_EQ(answers.exact().fetch_ccusage_sessions("claude", today(), days_from_today(1)).size(), 1u);
  EXPECT_EQ(inner.calls, 5);
}

}  // namespace
