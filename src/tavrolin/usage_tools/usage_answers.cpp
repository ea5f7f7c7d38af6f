#include "tavrolin/usage_tools/usage_answers.h"

#include <chrono>
#include <exception>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/local_time.h"
#include "platform/threads.h"
#include "tavrolin/usage_tools/usage_rules.h"

namespace tavrolin::usage_tools {

using records::UsageEntries;

struct UsageAnswers::Flight {
  bool done = false;
  UsageEntries entries;
  std::exception_ptr error;
  std::optional<LogFingerprint> fingerprint;  // for a slug whose folders are known
  double started = 0;
  std::shared_ptr<const ConversationTokens> live_base;  // the reader's sums just after the run
};

struct UsageAnswers::Slot {
  std::shared_ptr<Flight> running;             // the run others may join
  std::shared_ptr<const Flight> answer;        // the last answer kept
  std::uint64_t last_use = 0;
  bool refresh_failed = false;                 // the last background run since the answer failed
};

class UsageAnswers::View final : public UsageFetcher {
 public:
  View(UsageAnswers& owner, AnswerUse use) : owner_(owner), use_(use) {}
  UsageEntries fetch_ccusage_sessions(const std::string& slug, const std::string& since,
                                      const std::string& until) override {
    return owner_.fetch(use_, UsageTool::Ccusage, slug, since, until);
  }
  UsageEntries fetch_aiusage_sessions(const std::string& slug, const std::string& since,
                                      const std::string& until) override {
    return owner_.fetch(use_, UsageTool::Aiusage, slug, since, until);
  }

 private:
  UsageAnswers& owner_;
  AnswerUse use_;
};

namespace {

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The earliest modification time of a file that can hold anything of the
// window: a day before `since` starts here, which also covers the tools that
// count UTC days. An unreadable date gives no bound.
std::int64_t window_threshold(const std::string& since) {
  auto start = platform::local_day_start(since);
  if (!start) return std::numeric_limits<std::int64_t>::min();
  return *start - std::int64_t{86400} * 1'000'000;
}

}  // namespace

UsageAnswers::UsageAnswers(UsageFetcher& inner, ToolRoots roots, Options options, Clock clock, Today today,
                           LiveTokens live)
    : inner_(inner),
      roots_(std::move(roots)),
      options_(options),
      clock_(clock ? std::move(clock) : Clock(steady_seconds)),
      today_(today ? std::move(today) : Today([] { return platform::local_today(); })),
      live_(std::move(live)),
      display_(std::make_unique<View>(*this, AnswerUse::Display)),
      exact_(std::make_unique<View>(*this, AnswerUse::Exact)),
      live_only_(std::make_unique<View>(*this, AnswerUse::LiveOnly)) {}

UsageAnswers::~UsageAnswers() {
  // A run going on ends first; runs not begun are dropped (no one waits for
  // them once the service goes).
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  if (worker_ && worker_->joinable()) worker_->join();
}

UsageFetcher& UsageAnswers::display() { return *display_; }
UsageFetcher& UsageAnswers::exact() { return *exact_; }
UsageFetcher& UsageAnswers::live_only() { return *live_only_; }

PriceOf UsageAnswers::price_lookup(const std::string& slug) const {
  LearnedPrices* const prices = options_.prices;
  return [prices, slug](const std::string& model) -> std::optional<records::KindPrices> {
    return prices ? prices->prices(slug, model) : std::nullopt;
  };
}

UsageEntries UsageAnswers::fetch(AnswerUse use, UsageTool tool, const std::string& slug, const std::string& since,
                                 const std::string& until) {
  const bool aiusage = tool == UsageTool::Aiusage;
  // By value: a background run outlives this call.
  const std::function<UsageEntries()> run_inner = [this, aiusage, slug, since, until] {
    return aiusage ? inner_.fetch_aiusage_sessions(slug, since, until)
                   : inner_.fetch_ccusage_sessions(slug, since, until);
  };
  if (use == AnswerUse::LiveOnly) {
    std::shared_ptr<const Flight> base;
    if (!aiusage && live_ && has_live_delta(slug)) {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = slots_.find(Key{aiusage, slug, since, until, today_()});
      if (it != slots_.end() && it->second.answer && it->second.answer->live_base) base = it->second.answer;
    }
    if (!base) throw records::EnrichmentRunError("no answer to follow yet");
    return with_live_delta(base->entries, *base->live_base, live_(slug, base->entries), price_lookup(slug));
  }
  if (options_.bypass) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++stats_.runs;
    }
    return run_inner();
  }

  const std::string today = today_();
  const bool exact = use == AnswerUse::Exact;
  const Key key{aiusage, slug, since, until, today};
  // Live figures serve windows that hold today, for a slug the reader counts
  // whose folders are known (and could be walked, below).
  const bool live_slug = live_ && !aiusage && roots_.count(slug) && has_live_delta(slug) && since <= today &&
                         today < until;
  LearnedPrices* const prices = options_.prices;
  const PriceOf price_of = price_lookup(slug);
  auto with_reader = [&](std::shared_ptr<const Flight> base) {
    return with_live_delta(base->entries, *base->live_base, live_(slug, base->entries), price_of);
  };
  // Whether the display's answer is due for a run. With learned prices: a
  // model the tool never named gained tokens, or the check interval passed
  // for the tool; otherwise every `live_run_seconds`.
  std::optional<bool> run_due;
  bool check_only = false;  // due for the prices' check alone, not for a model
  // Until then the display is given the answer with the reader's figures
  // whatever the files say (a changed tree starts no run before then), so the
  // tree is not walked for it.
  if (live_slug && !exact) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (auto it = slots_.find(key); it != slots_.end()) {
      const auto& a = it->second.answer;
      if (a && a->live_base) {
        const double now = clock_();
        const double age = now - a->started;
        const auto last_run = tool_runs_.find(slug);
        const double tool_age = last_run == tool_runs_.end() ? options_.check_run_seconds : now - last_run->second;
        it->second.last_use = ++use_counter_;
        std::shared_ptr<const Flight> base = a;
        if (age < options_.live_run_seconds) {
          ++stats_.live;
          lock.unlock();
          return with_reader(std::move(base));
        }
        if (prices) {
          lock.unlock();  // the logs are read without holding up other questions
          ConversationTokens after = live_(slug, base->entries);
          bool unnamed = false;
          for (const std::string& model : models_gained(*base->live_base, after))
            if (!model.empty() && !prices->named(slug, model)) unnamed = true;
          run_due = unnamed || (age >= options_.check_run_seconds && tool_age >= options_.check_run_seconds);
          check_only = *run_due && !unnamed;
          if (!*run_due) {
            lock.lock();
            ++stats_.live;
            lock.unlock();
            return with_live_delta(base->entries, *base->live_base, after, price_of);
          }
        }
      }
    }
  }
  // What the tool reads, taken before anything is run or compared. A window
  // before today is told by the files that can answer it alone (Claude's
  // answers are lifetime totals of each conversation, so the whole tree
  // would move with every reply written today); a window holding today has
  // the growing logs in it either way, and takes the cheaper whole walk.
  std::optional<LogFingerprint> fp;
  if (!aiusage) {
    if (auto it = roots_.find(slug); it != roots_.end()) {
      const std::int64_t threshold = window_threshold(since);
      const auto end = platform::local_day_start(until);
      const UsageRules* rules = usage_rules(slug);
      if (rules && rules->window_fingerprint && until <= today && end)
        fp = fingerprint_claude_window(it->second, threshold, *end, platform::is_windows());
      if (!fp) fp = fingerprint_logs(it->second, threshold, platform::is_windows());
      if (fp->complete && !fp->any_since) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++stats_.no_files;
        return {};
      }
      if (!fp->complete) fp.reset();  // cannot be told: as for unknown folders
    }
  }
  // A kept answer (or a run to join) is as good as a fresh run when the files
  // are as they were when it started; a file modified within the clock's
  // granularity may have changed unseen, which only the display accepts.
  auto same_files = [&](const Flight& f) {
    return fp && f.fingerprint && *f.fingerprint == *fp && !(exact && f.fingerprint->recent);
  };
  const bool live = live_slug && fp;

  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Slot& slot = slots_[key];
    slot.last_use = ++use_counter_;
    if (const auto& a = slot.answer) {
      const bool fresh_enough =
          fp ? same_files(*a) : !exact && clock_() - a->started <= options_.unknown_display_seconds;
      if (fresh_enough) {
        ++stats_.hits;
        return a->entries;
      }
      // The display is given the last answer with what the reader found
      // since, and never waits for a run: within `live_run_seconds` of the
      // answer none is started; after that, while one is going (whoever
      // started it) or once one is started here in the background. After a
      // background run failed, the next caller runs itself and sees how.
      if (live && !exact && a->live_base) {
        bool due = run_due.value_or(clock_() - a->started >= options_.live_run_seconds);
        // The tool's clock again, now under the lock the run starts under: a
        // run or a claim since the look above leaves the check to its interval.
        if (due && check_only) {
          const auto last_run = tool_runs_.find(slug);
          due = last_run == tool_runs_.end() || clock_() - last_run->second >= options_.check_run_seconds;
        }
        if (due && !slot.running && !slot.refresh_failed) {
          auto flight = begin(key, fp);
          if (!refresh(key, flight, run_inner, slug, live)) {
            lock.unlock();  // no thread to give it to: this caller runs it
            complete(key, flight, run_inner, slug, live, false);
            if (flight->error) std::rethrow_exception(flight->error);
            return flight->entries;
          }
        }
        if (!due || slot.running) {
          ++stats_.live;
          std::shared_ptr<const Flight> base = a;
          lock.unlock();  // the logs are read without holding up other questions
          return with_reader(std::move(base));
        }
      }
    }
    if (!slot.running) break;
    // One run of a question at a time. Its answer serves those whose files
    // it saw (for unknown folders: the display); the others ask again once
    // it is over, when its answer may serve them or they start the next run.
    const bool joinable = fp ? same_files(*slot.running) : !exact;
    auto flight = slot.running;
    ++stats_.waiting;
    done_.wait(lock, [&] { return flight->done; });
    --stats_.waiting;
    if (!joinable) continue;
    ++stats_.joined;
    if (flight->error) std::rethrow_exception(flight->error);
    return flight->entries;
  }

  auto flight = begin(key, fp);
  lock.unlock();
  complete(key, flight, run_inner, slug, live, false);
  if (flight->error) std::rethrow_exception(flight->error);
  return flight->entries;
}

std::shared_ptr<UsageAnswers::Flight> UsageAnswers::begin(const Key& key, const std::optional<LogFingerprint>& fp) {
  auto flight = std::make_shared<Flight>();
  flight->fingerprint = fp;
  flight->started = clock_();
  slots_[key].running = flight;
  if (!std::get<0>(key)) tool_runs_[std::get<1>(key)] = flight->started;
  ++stats_.runs;
  return flight;
}

void UsageAnswers::complete(const Key& key, const std::shared_ptr<Flight>& flight,
                            const std::function<UsageEntries()>& run, const std::string& slug, bool live,
                            bool background) {
  try {
    flight->entries = run();
    if (live) {
      flight->live_base = std::make_shared<const ConversationTokens>(live_(slug, flight->entries));
      if (options_.prices) options_.prices->learn(slug, flight->entries, *flight->live_base);
    }
  } catch (...) {
    // The tool's run failed, of whatever kind: every waiter of this flight rethrows it.
    flight->error = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    flight->done = true;
    Slot& slot = slots_[key];
    slot.running.reset();
    if (!flight->error) {
      slot.refresh_failed = false;
      keep(key, flight);
    } else if (background && slot.answer) {
      slot.refresh_failed = true;
    } else if (!slot.answer && !slot.running) {
      slots_.erase(key);  // failures leave nothing behind
    }
  }
  done_.notify_all();
}

bool UsageAnswers::refresh(const Key& key, const std::shared_ptr<Flight>& flight,
                           std::function<UsageEntries()> run, const std::string& slug, bool live) {
  // Called with the lock held: the job is queued for the one worker, which
  // starts with the first.
  if (!worker_) {
    worker_ = platform::start_named_thread("tavrolin-usage", [this] { work(); });
    if (!worker_) return false;
  }
  ++stats_.refreshing;
  jobs_.push_back([this, key, flight, run = std::move(run), slug, live] {
    complete(key, flight, run, slug, live, true);
  });
  work_.notify_one();
  return true;
}

void UsageAnswers::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
    --stats_.refreshing;
  }
}

void UsageAnswers::keep(const Key& key, const std::shared_ptr<Flight>& flight) {
  Slot& slot = slots_[key];
  if (!slot.answer) {
    ++stats_.answers;
  } else {
    if (slot.answer->started > flight->started) return;  // a later run's answer stays
    stats_.entries -= slot.answer->entries.size();
  }
  slot.answer = flight;
  stats_.entries += flight->entries.size();
  while (stats_.answers > options_.max_answers || stats_.entries > options_.max_entries) {
    auto oldest = slots_.end();
    for (auto it = slots_.begin(); it != slots_.end(); ++it)
      if (it->second.answer && it->first != key &&
          (oldest == slots_.end() || it->second.last_use < oldest->second.last_use))
        oldest = it;
    if (oldest == slots_.end()) break;  // the newest answer is kept whatever its size
    --stats_.answers;
    stats_.entries -= oldest->second.answer->entries.size();
    if (oldest->second.running) oldest->second.answer.reset();
    else slots_.erase(oldest);
  }
}

bool UsageAnswers::claim_run(const std::string& slug, double min_interval) {
  std::lock_guard<std::mutex> lock(mutex_);
  const double now = clock_();
  const auto it = tool_runs_.find(slug);
  if (it != tool_runs_.end() && now - it->second < min_interval) return false;
  tool_runs_[slug] = now;
  return true;
}

double UsageAnswers::seconds_since_run(const std::string& slug) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = tool_runs_.find(slug);
  return it == tool_runs_.end() ? std::numeric_limits<double>::infinity() : clock_() - it->second;
}

UsageAnswers::Stats UsageAnswers::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

}  // namespace tavrolin::usage_tools
