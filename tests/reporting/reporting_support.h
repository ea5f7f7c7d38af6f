// Shared pieces of the reporting tests: a temporary home, settings pointing
// into it, a usage fetcher that answers from memory and counts its calls, a
// detector with fixed identity, and a Store seeded through its own API.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tavrolin/config.h"
#include "tavrolin/detectors/base.h"
#include "tavrolin/events.h"
#include "tavrolin/reporting/live_usage.h"
#include "tavrolin/store.h"
#include "tavrolin/usage/usage_tools.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/json.h"
#include "tavrolin/util/time.h"

namespace tavrolin::reporting::testing {

using util::Json;

// A fresh folder under the system temp folder, removed at the end.
class TempHome {
 public:
  TempHome() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("tavrolin-report-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string str(const std::string& sub = "") const { return util::path_to_utf8(sub.empty() ? path_ : path_ / sub); }

 private:
  std::filesystem::path path_;
};

inline Settings settings_in(const TempHome& home) {
  Settings s;
  s.HOME = home.str();
  s.DB_PATH = home.str(".tavrolin/tavrolin.db");
  s.CLAUDE_PROJECTS_DIR = home.str(".claude/projects");
  s.CODEX_SESSIONS_DIR = home.str(".codex/sessions");
  s.GEMINI_TMP_DIR = home.str(".gemini/tmp");
  s.COPILOT_SESSION_STATE_DIR = home.str(".copilot/session-state");
  s.CODEX_AUTH_PATH = home.str(".codex/auth.json");
#ifdef _WIN32
  s.IS_WINDOWS = true;
#endif
  return s;
}

// Answers ccusage queries from a table keyed by slug; a slug listed in
// `failing` throws EnrichmentRunError. Records every call.
class FakeFetcher final : public usage::UsageFetcher {
 public:
  std::map<std::string, usage::UsageEntries> by_slug;
  std::set<std::string> failing;
  std::vector<std::tuple<std::string, std::string, std::string>> calls;

  usage::UsageEntries _fetch_ccusage_sessions(const std::string& slug, const std::string& since,
                                              const std::string& until) override {
    calls.emplace_back(slug, since, until);
    if (failing.count(slug)) throw usage::EnrichmentRunError("ccusage exited 1");
    auto it = by_slug.find(slug);
    return it == by_slug.end() ? usage::UsageEntries{} : it->second;
  }
  usage::UsageEntries _fetch_aiusage_sessions(const std::string&, const std::string&, const std::string&) override {
    throw usage::EnrichmentRunError("aiusage is never asked by reports");
  }
};

// A detector with a fixed identity, tier and (optionally) local reader.
class FakeDetector final : public detectors::BaseDetector {
 public:
  FakeDetector(detectors::DetectorIdentity id, std::optional<std::string> tier = std::nullopt,
               std::function<usage::UsageEntries()> reader = {})
      : BaseDetector(std::move(id), reader ? unsigned(detectors::Capability::LocalUsageSessions) : 0u),
        tier_(std::move(tier)),
        reader_(std::move(reader)) {}
  std::optional<std::string> account_tier() const override { return tier_; }
  void start() override {}
  void stop() override {}
  bool health() const override { return true; }
  std::vector<Event> emit(const Snapshot&) override { return {}; }
  usage::UsageEntries local_usage_sessions(std::string_view, std::string_view) const override {
    ++reads;
    return reader_ ? reader_() : usage::UsageEntries{};
  }
  mutable int reads = 0;

 private:
  std::optional<std::string> tier_;
  std::function<usage::UsageEntries()> reader_;
};

inline std::shared_ptr<FakeDetector> fake(std::string tool, std::optional<std::string> slug,
                                          std::string source = "cli",
                                          std::optional<std::string> tier = std::nullopt) {
  detectors::DetectorIdentity id;
  id.tool_name = std::move(tool);
  id.source = std::move(source);
  id.ccusage_slug = std::move(slug);
  return std::make_shared<FakeDetector>(std::move(id), std::move(tier));
}

inline std::string iso_ago(double seconds, util::Micros now = util::now_micros()) {
  return util::format_utc_iso(now - static_cast<util::Micros>(seconds * 1e6));
}

// A session row written through the Store: opened at `started`, closed at
// `ended` when given, then its enrichment columns. Returns its id.
struct SeedRow {
  std::string tool = "Claude Code";
  std::string source = "cli";
  std::string started;
  std::optional<std::string> ended;
  std::string terminal = "bash";
  std::string repo = "/home/me/proj";
  ColumnValues enrichment;
};

inline std::int64_t seed(Store& store, const SeedRow& r) {
  static std::atomic<std::int64_t> next_pid{1000};
  Event e;
  e.tool = r.tool;
  e.source = r.source;
  e.timestamp = r.started;
  e.metadata = Json{{"pid", next_pid++}, {"terminal", r.terminal}, {"repo", r.repo}, {"command", "claude"}};
  std::int64_t id = store.open_session(e);
  if (r.ended) store.close_session(id, *r.ended);
  if (!r.enrichment.empty()) store.update_enrichment(id, r.enrichment);
  return id;
}

inline Json entry(const std::string& id, std::optional<std::string> last, std::int64_t tokens, double cost,
                  std::optional<std::string> first = std::nullopt) {
  Json e = {{"sessionId", id}, {"inputTokens", tokens / 2},          {"outputTokens", tokens - tokens / 2},
            {"cacheReadTokens", 0}, {"cacheCreationTokens", 0}, {"totalTokens", tokens},
            {"totalCost", cost},    {"modelsUsed", Json::array({"model-x"})}};
  if (last) e["lastActivity"] = *last;
  if (first) e["firstActivity"] = *first;
  return e;
}

}  // namespace tavrolin::reporting::testing
