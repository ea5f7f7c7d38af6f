// A usage fetcher with scripted answers that records every call, so tests
// can count how often a usage tool would have run and with which window.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/usage_entries.h"
#include "tavrolin/usage_tools/usage_tools.h"

namespace tavrolin::test {

class FakeFetcher : public usage_tools::UsageFetcher {
 public:
  struct Call {
    std::string tool, slug, since, until;
    bool operator==(const Call&) const = default;
  };

  // Answers per slug, as the tool prints them (objects in its field names,
  // parsed on every answer as a real run's output is); a slug listed in
  // `failing` throws EnrichmentRunError.
  std::map<std::string, std::vector<util::Json>> ccusage, aiusage;
  std::set<std::string> failing;
  // Refuse: for code that must never ask aiusage, where any such call throws.
  enum class Aiusage { Answer, Refuse };
  explicit FakeFetcher(Aiusage aiusage = Aiusage::Answer) : aiusage_mode_(aiusage) {}

  // Runs inside every fetch before it answers (to hold two workers together).
  std::function<void()> during_fetch;

  UsageEntries fetch_ccusage_sessions(const std::string& slug, const std::string& since,
                                             const std::string& until) override {
    return answer("ccusage", ccusage, slug, since, until);
  }
  UsageEntries fetch_aiusage_sessions(const std::string& slug, const std::string& since,
                                             const std::string& until) override {
    if (aiusage_mode_ == Aiusage::Refuse) throw EnrichmentRunError("aiusage is never asked here");
    return answer("aiusage", aiusage, slug, since, until);
  }

  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::size_t call_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
  }
  void clear_calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

 private:
  UsageEntries answer(const char* tool, const std::map<std::string, std::vector<util::Json>>& table,
                             const std::string& slug, const std::string& since, const std::string& until) {
    UsageEntries out;
    bool fail = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back({tool, slug, since, until});
      fail = failing.count(slug) != 0;
      if (auto it = table.find(slug); it != table.end()) out = usage_entries(it->second);
    }
    if (during_fetch) during_fetch();
    if (fail) throw EnrichmentRunError(std::string(tool) + " exited 1");
    return out;
  }

  const Aiusage aiusage_mode_;
  std::mutex mutex_;
  std::vector<Call> calls_;
};

// Holds the first `count` arrivals until all have arrived (or a second passed,
// so that a missing partner cannot hang a test).
class Rendezvous {
 public:
  explicit Rendezvous(int count) : count_(count) {}
  void arrive() {
    std::unique_lock<std::mutex> lock(mutex_);
    const int generation = generation_;
    if (++arrived_ == count_) {
      arrived_ = 0;
      ++generation_;
      cv_.notify_all();
      return;
    }
    cv_.wait_for(lock, std::chrono::seconds(1), [&] { return generation_ != generation; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_;
  int arrived_ = 0;
  int generation_ = 0;
};

}  // namespace tavrolin::test
