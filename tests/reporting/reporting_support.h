// Shared pieces of the reporting tests: settings pointing into a temporary
// home, detectors with fixed identity, and a Store seeded through its own API.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "support/fake_detector.h"
#include "support/fake_fetcher.h"
#include "support/session_rows.h"
#include "support/temp_dir.h"
#include "tavrolin/detection/detectors/base.h"
#include "tavrolin/records/config.h"
#include "tavrolin/records/events.h"
#include "tavrolin/records/store.h"
#include "tavrolin/reporting/live_usage.h"
#include "tavrolin/usage_tools/usage_tools.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/json.h"
#include "tavrolin/util/time.h"

namespace tavrolin::test {

using util::Json;

// Only the path strings go into the settings, not the TempDir, so the TempDir has to be declared
// before whatever uses them, as the tests here do. The database path has a folder of its own below
// the home.
inline Settings settings_in(const TempDir& home) {
  Settings s;
  s.home = home.str();
  s.db_path = home.str(".tavrolin/tavrolin.db");
  s.claude_projects_dir = home.str(".claude/projects");
  s.codex_sessions_dir = home.str(".codex/sessions");
  s.gemini_tmp_dir = home.str(".gemini/tmp");
  s.copilot_session_state_dir = home.str(".copilot/session-state");
  s.codex_auth_path = home.str(".codex/auth.json");
  s.is_windows = platform::is_windows();
  return s;
}

inline std::shared_ptr<FakeDetector> fake(std::string tool, std::optional<std::string> slug,
                                          std::string source = "cli",
                                          std::optional<std::string> tier = std::nullopt) {
  detectors::DetectorIdentity id;
  id.tool_name = std::move(tool);
  id.source = std::move(source);
  id.ccusage_slug = std::move(slug);
  return std::make_shared<FakeDetector>(std::move(id), nullptr, std::move(tier));
}

// The default `now` reads the clock again at each call. Pass one fixed `now` where several times
// have to agree, as when a test later compares a row with the same iso_ago(1200, now).
inline std::string iso_ago(double seconds, util::Micros now = util::now_micros()) {
  return util::format_utc_iso(now - static_cast<util::Micros>(seconds * 1e6));
}

// A session row written through the Store: opened at `started`, closed at
// `ended` when given, then its enrichment columns. Returns its id.
struct SeedRow {
  // Tests fill this with designated initializers, which must follow the order of declaration, so
  // moving a field breaks the calls that name it.
  std::string tool = "Claude Code";
  std::string source = "cli";
  std::string started;
  std::optional<std::string> ended;
  std::string terminal = "bash";
  std::string repo = "/home/me/proj";
  ColumnValues enrichment;
  std::optional<ModelSplit> model_split;  // written with the enrichment
};

inline std::int64_t seed(Store& store, const SeedRow& r) {
  // One counter serves the whole test program: the first row gets pid 1000, the next 1001, so no
  // two seeded rows share a pid.
  static std::atomic<std::int64_t> next_pid{1000};
  Event e;
  e.tool = r.tool;
  e.source = r.source;
  e.timestamp = r.started;
  e.metadata = Json{{"pid", next_pid++}, {"terminal", r.terminal}, {"repo", r.repo}, {"command", "claude"}};
  std::int64_t id = store.open_session(e);
  // Without `ended` the row stays open, which is how tests make a running session.
  if (r.ended) store.close_session(id, *r.ended);
  // A model split goes in only along with enrichment columns; set alone, it is not written.
  if (!r.enrichment.empty()) store.update_enrichment(id, r.enrichment, r.model_split ? &*r.model_split : nullptr);
  return id;
}

// The output takes what the halving leaves, so the parts add up to the total for odd counts too: 7
// gives 3 and 4. An absent time leaves its key out instead of writing null.
inline Json entry(const std::string& id, std::optional<std::string> last, std::int64_t tokens, double cost,
                  std::optional<std::string> first = std::nullopt) {
  Json e = {{"sessionId", id}, {"inputTokens", tokens / 2},          {"outputTokens", tokens - tokens / 2},
            {"cacheReadTokens", 0}, {"cacheCreationTokens", 0}, {"totalTokens", tokens},
            {"totalCost", cost},    {"modelsUsed", Json::array({"model-x"})}};
  if (last) e["lastActivity"] = *last;
  if (first) e["firstActivity"] = *first;
  return e;
}

}  // namespace tavrolin::test
