#include "tavrolin/usage_tools/usage_rules.h"

#include "tavrolin/usage_tools/log_fingerprint.h"

namespace tavrolin::usage_tools {
namespace {

std::vector<logs::Record> read_claude(const Settings& s, std::string_view id, logs::LogCache* c) { return logs::claude_records(s, id, c); }
std::vector<logs::Record> read_codex(const Settings& s, std::string_view id, logs::LogCache* c) { return logs::codex_records(s, id, c); }
std::vector<logs::Record> read_gemini(const Settings& s, std::string_view id, logs::LogCache* c) { return logs::gemini_records(s, id, c); }
std::vector<logs::Record> read_copilot(const Settings& s, std::string_view id, logs::LogCache* c) { return logs::copilot_records(s, id, c); }

// Claude: UTC days, --until exclusive, by last activity. Codex and Gemini:
// local days, --until inclusive, by event (figures of the days asked for
// only). Slugs without a row: local days, --until exclusive, by event
// (unmeasured: the dates pass as the callers give them).
const UsageRules kRules[] = {
    {.slug = "claude", .records = read_claude, .weights_slug = "claude",
     .dates = {.utc_days = true, .until_inclusive = false, .by_last_activity = true},
     .tool_view = claude_tool_view, .log_folders = claude_log_folders, .folder_variable = "CLAUDE_CONFIG_DIR",
     .live_delta = true, .window_fingerprint = true, .surface = SurfaceRule::Entrypoint},
    {.slug = "codex", .records = read_codex, .weights_slug = "codex",
     .dates = {.utc_days = false, .until_inclusive = true, .by_last_activity = false},
     .tool_view = codex_tool_view, .log_folders = codex_log_folders, .folder_variable = "CODEX_HOME",
     .live_delta = true, .rollout_meta = true, .surface = SurfaceRule::Originator},
    {.slug = "gemini", .records = read_gemini, .weights_slug = "gemini",
     .dates = {.utc_days = false, .until_inclusive = true, .by_last_activity = false},
     .activity_from_logs = true, .thoughts_in_total_only = true},
    // Copilot's own session state, read by its detectors; its slices are weighed as Copilot's.
    {.slug = "copilot-local", .records = read_copilot, .weights_slug = "copilot"},
};

}  // namespace

std::span<const UsageRules> all_usage_rules() { return kRules; }

const UsageRules* usage_rules(std::string_view slug) {
  for (const UsageRules& rules : kRules)
    if (rules.slug == slug) return &rules;
  return nullptr;
}

std::optional<std::vector<logs::Record>> read_records(std::string_view slug, const Settings& settings, std::string_view id,
                                                logs::LogCache* cache) {
  const UsageRules* rules = usage_rules(slug);
  if (!rules || !rules->records) return std::nullopt;
  try {
    return rules->records(settings, id, cache);
  } catch (const logs::LogReadError&) {
    return std::nullopt;
  }
}

}  // namespace tavrolin::usage_tools
