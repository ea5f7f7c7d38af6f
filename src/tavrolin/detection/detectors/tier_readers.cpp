#include "tavrolin/detection/detectors/tier_readers.h"

#include "tavrolin/util/fs.h"

namespace tavrolin::detection::detectors {
namespace {

constexpr std::uint64_t kMaxConfigBytes = 16u << 20;

bool env_set(const DetectorContext& ctx, const char* name) {
  // A variable that is set but empty counts as not set.
  const auto v = ctx.getenv(name);
  return v && !v->empty();
}

std::optional<util::Json> read_json_object(const util::fs::path& p) {
  const auto text = util::read_file(p, kMaxConfigBytes);
  if (!text) return std::nullopt;
  auto json = util::parse_json(*text);
  if (!json || !json->is_object()) return std::nullopt;
  return json;
}

// "Non-empty" for a JSON value: not null, not an empty text, list or object, not false or 0.
bool non_empty(const util::Json& v) {
  if (v.is_null()) return false;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  return true;
}

util::fs::path home_path(const DetectorContext& ctx) {
  // Without settings this is an empty path, which would make the file names relative; both callers
  // therefore check the home first.
  return util::path_from_utf8(ctx.settings ? ctx.settings->home : std::string());
}

}  // namespace

std::optional<std::string> claude_account_tier(const DetectorContext& ctx) {
  if (env_set(ctx, "ANTHROPIC_API_KEY")) return "api-key (pay per token)";
  if (!ctx.settings || ctx.settings->home.empty()) return std::nullopt;
  const auto json = read_json_object(home_path(ctx) / ".claude.json");
  if (!json) return std::nullopt;
  const util::Json* account = util::get_object(*json, "oauthAccount");
  if (!account) return std::nullopt;
  auto it = account->find("organizationType");
  if (it == account->end() || !non_empty(*it)) return std::nullopt;
  // "The value as text": a string as it is, anything else in its JSON form.
  std::string plan = it->is_string() ? it->get<std::string>() : util::dump_ascii(*it);
  // "claude_" is seven characters long: "claude_max" becomes "subscription (max)", while a value
  // without the prefix is shown whole.
  if (plan.starts_with("claude_")) plan.erase(0, 7);
  return "subscription (" + plan + ")";
}

std::optional<std::string> gemini_account_tier(const DetectorContext& ctx) {
  if (env_set(ctx, "GEMINI_API_KEY")) return "api-key (pay per token)";
  if (!ctx.settings || ctx.settings->home.empty()) return std::nullopt;
  const auto json = read_json_object(home_path(ctx) / ".gemini" / "google_accounts.json");
  if (!json) return std::nullopt;
  auto active = json->find("active");
  if (active != json->end() && non_empty(*active)) return "google-account (free/personal)";
  // Reached only when "active" is absent or empty: a null "active" with a non-empty "old" list
  // means logged out.
  auto old = json->find("old");
  if (old != json->end() && non_empty(*old)) return "logged-out (was google-account)";
  return std::nullopt;
}

}  // namespace tavrolin::detection::detectors
