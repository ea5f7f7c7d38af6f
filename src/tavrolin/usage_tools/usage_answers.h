// One usage-answer service for the whole process, in front of the real
// UsageTools (THE SEAM in usage_tools.h): the tray, the dashboard, enrichment
// and the sweep all ask through it, so that one question is answered by one
// run however many ask it.
//
// - Keyed by (tool, slug, since, until) and the local date (the tools'
//   windows depend on today).
// - Single flight: callers of one key while its run is going wait for that
//   run and share its answer, or its failure.
// - An answer stays valid while the files the tool reads are unchanged: for
//   a slug whose folders the agent knows (ToolRoots), a fingerprint of them
//   (log_fingerprint.h) is taken before each run and on each use. When no
//   file there was modified in the window (from a day before `since`'s local
//   start on), nothing is run: the tool's answer would be an empty list.
// - For a slug whose folders are unknown (aiusage, Gemini), an answer serves
//   the display for at most `unknown_display_seconds`; exact callers always
//   get a fresh run.
// - Live figures: for the display, while an answer of a window holding today
//   is younger than `live_run_seconds`, the files are not even walked (no
//   change there starts a run before then): the answer is given with what
//   the agent's own log reader found since it (live_delta.h) added, for the
//   slugs that reader counts as the tool does.
//   Past that age the display still gets the last answer with the reader's
//   figures, without waiting, while a run goes on (its own, started on one
//   background thread, or another caller's). The first answer of a question
//   is waited for. Exact callers always get a fingerprint-valid or fresh
//   answer.
// - With learned prices (learned_prices.h, learned from every run whose
//   answer the reader can follow) the reader's figures are priced per model
//   and kind, and the display asks the tool for its answer only when a model
//   it has never named gained tokens (after `live_run_seconds`), or, to check
//   the prices, once the tool's last run of any question (or the history's
//   last claim of the tool, claim_run) is `check_run_seconds` old: at most one
//   run per tool in that interval while a session is open. Exact callers are
//   unchanged.
// - Failures are never kept. At most `max_answers` answers and `max_entries`
//   usage entries in them are held; the least recently used go first.
// Thread-safe. Built with TAVROLIN_BENCH_BYPASS_USAGE_CACHE (a benchmark-only
// switch) every call passes through to a fresh run.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "tavrolin/usage_tools/learned_prices.h"
#include "tavrolin/usage_tools/live_delta.h"
#include "tavrolin/usage_tools/log_fingerprint.h"
#include "tavrolin/usage_tools/usage_tools.h"

namespace tavrolin::usage_tools {

#ifdef TAVROLIN_BENCH_BYPASS_USAGE_CACHE
inline constexpr bool BYPASS_USAGE_CACHE = true;
#else
inline constexpr bool BYPASS_USAGE_CACHE = false;
#endif

// Who asks: the live display may take a short-lived answer where files cannot
// be told; enrichment and the sweep write what they get and may not. LiveOnly
// never runs a tool: the question's last answer with the reader's figures
// since (learned prices), or EnrichmentRunError when there is none.
enum class AnswerUse { Display, Exact, LiveOnly };

// Which usage tool an answer is of.
enum class UsageTool { Ccusage, Aiusage };

struct AnswerOptions {
  std::size_t max_answers = 64;
  std::size_t max_entries = 20000;  // usage entries held in all answers (about 1 KiB each)
  double unknown_display_seconds = 5.0;
  double live_run_seconds = 30.0;
  double check_run_seconds = 600.0;  // with learned prices
  LearnedPrices* prices = nullptr;   // must outlive the service
  bool bypass = BYPASS_USAGE_CACHE;
};

class UsageAnswers {
 public:
  using Options = AnswerOptions;
  // Monotonic seconds; the default is the steady clock.
  using Clock = std::function<double()>;
  // Today's local date ("YYYY-MM-DD"); the default is the machine's.
  using Today = std::function<std::string()>;
  // The agent's own reading of the conversations of an answer (for live
  // figures); without it the display waits for runs like everyone else.
  using LiveTokens = std::function<ConversationTokens(const std::string& slug, const records::UsageEntries& entries)>;

  // `inner` must outlive the service.
  UsageAnswers(UsageFetcher& inner, ToolRoots roots, Options options = {}, Clock clock = {}, Today today = {},
               LiveTokens live = {});
  ~UsageAnswers();
  UsageAnswers(const UsageAnswers&) = delete;
  UsageAnswers& operator=(const UsageAnswers&) = delete;

  // Fetchers over this service for each kind of caller; they live as long as it.
  UsageFetcher& display();
  UsageFetcher& exact();
  UsageFetcher& live_only();

  records::UsageEntries fetch(AnswerUse use, UsageTool tool, const std::string& slug, const std::string& since,
                     const std::string& until);

  // Seconds since the latest run of `slug`'s usage tool for any question
  // (infinity before the first).
  double seconds_since_run(const std::string& slug) const;
  // For a caller that runs the tool at its own cadence (the history's reads):
  // when the tool has not run, nor been claimed, for `min_interval` seconds,
  // the tool's clock is set to now, as if it ran, and true is returned. The
  // display's check looks at the same clock at the moment it would start its
  // run, so that the two never both run in one interval.
  bool claim_run(const std::string& slug, double min_interval);

  struct Stats {
    std::uint64_t runs = 0;       // calls passed to the inner fetcher
    std::uint64_t hits = 0;       // answered from a kept answer
    std::uint64_t joined = 0;     // answered by waiting for another caller's run
    std::uint64_t no_files = 0;   // answered empty without a run: no file in the window
    std::uint64_t live = 0;       // answered with the reader's figures added to an answer
    std::size_t answers = 0;      // answers held
    std::size_t entries = 0;      // usage entries in them
    std::size_t waiting = 0;      // callers waiting for another caller's run now
    std::size_t refreshing = 0;   // runs for the display queued or going in the background now
  };
  Stats stats() const;

 private:
  struct Flight;
  struct Slot;
  class View;
  using Key = std::tuple<bool, std::string, std::string, std::string, std::string>;

  std::shared_ptr<Flight> begin(const Key& key, const std::optional<LogFingerprint>& fp);
  void complete(const Key& key, const std::shared_ptr<Flight>& flight, const std::function<records::UsageEntries()>& run,
                const std::string& slug, bool live, bool background);
  bool refresh(const Key& key, const std::shared_ptr<Flight>& flight, std::function<records::UsageEntries()> run,
               const std::string& slug, bool live);
  void work();
  void keep(const Key& key, const std::shared_ptr<Flight>& flight);

  UsageFetcher& inner_;
  ToolRoots roots_;
  Options options_;
  Clock clock_;
  Today today_;
  LiveTokens live_;
  std::unique_ptr<View> display_, exact_, live_only_;
  PriceOf price_lookup(const std::string& slug) const;

  mutable std::mutex mutex_;
  std::condition_variable done_;
  std::map<Key, Slot> slots_;
  std::map<std::string, double> tool_runs_;  // slug -> start of its latest run, of any question
  std::uint64_t use_counter_ = 0;
  Stats stats_;
  // The one thread that runs the display's refreshes, started with the first.
  std::deque<std::function<void()>> jobs_;
  std::condition_variable work_;
  bool stopping_ = false;
  std::optional<std::thread> worker_;
};

}  // namespace tavrolin::usage_tools
