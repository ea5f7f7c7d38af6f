#include "tavrolin/enrichment/normalize.h"

#include <algorithm>
#include <cmath>

#include "tavrolin/enrichment/surface.h"
#include "tavrolin/records/store_columns.h"
#include "tavrolin/records/usage_entry.h"
#include "tavrolin/util/strings.h"

namespace tavrolin::usage {

using util::Json;

namespace {

constexpr double kMinDenominator = 1e-9;

// The entry's field, or null when it is absent.
Json field(const Json& entry, std::string_view key) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find(key);
  return it == entry.end() ? Json() : *it;
}

bool has_field(const Json& entry, std::string_view key) {
  return entry.is_object() && entry.find(key) != entry.end();
}

std::optional<double> number(const Json& v) {
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}

bool non_empty_text(const Json& v) { return v.is_string() && !v.get_ref<const std::string&>().empty(); }

std::vector<std::string> model_names(const Json& entry) {
  std::vector<std::string> names;
  if (has_field(entry, "modelsUsed")) {
    const Json& used = entry["modelsUsed"];
    if (used.is_array()) {
      for (const Json& m : used) {
        if (m.is_string()) names.push_back(m.get<std::string>());
      }
    }
    return names;
  }
  if (auto it = entry.find("models"); it != entry.end() && it->is_object()) {
    for (auto m = it->begin(); m != it->end(); ++m) names.push_back(m.key());
    return names;
  }
  if (has_field(entry, "modelBreakdowns")) {
    const Json& items = entry["modelBreakdowns"];
    if (items.is_array()) {
      for (const Json& item : items) {
        if (item.is_object() && non_empty_text(field(item, "modelName"))) {
          names.push_back(item["modelName"].get<std::string>());
        }
      }
    }
  }
  return names;
}

Json joined_models(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const auto& n : names) {
    if (!n.empty()) kept.push_back(n);
  }
  std::string text = util::join(kept, ",");
  if (text.empty()) return nullptr;
  return text;
}

// The cost a slice apportions: "totalCost", or "costUSD" when that is absent or null.
std::optional<double> cost_to_apportion(const Json& entry) {
  Json total = field(entry, "totalCost");
  if (!total.is_null()) return number(total);
  return number(field(entry, "costUSD"));
}

// Cuts `normalized` (the record of `entry`) to the window in place.
void apply_slice(const Settings& settings, Json& normalized, const Json& entry,
                 const std::optional<std::string>& slug, const std::optional<std::string>& since,
                 const std::optional<std::string>& until, LogCache* cache) {
  auto id = entry_id(entry);
  if (!slug || slug->empty() || !id || !since || since->empty() || !until || until->empty()) return;
  apply_sliced_usage(normalized, entry, slice_usage(settings, *slug, *id, *since, *until, cache), *slug);
}

// The lifetime weight to apportion against: the tool's own (from `reported`,
// an entry or one of its breakdown items) unless it is missing or smaller
// than the window's weight, then the reader's.
double cost_weight_denominator(double measured_window_weight, double measured_lifetime_weight,
                               const Json& reported, double share, std::string_view slug) {
  auto theirs = weight_reported(reported, share, slug);
  if (!theirs || *theirs < measured_window_weight) return measured_lifetime_weight;
  return *theirs;
}

}  // namespace

Json normalize_entry(const Settings& settings, const Json& entry,
                     const std::optional<std::string>& slug,
                     const std::optional<std::string>& since,
                     const std::optional<std::string>& until, LogCache* cache) {
  Json out = Json::object();
  auto id = entry_id(entry);
  out[ENRICHMENT_EXTERNAL_ID] = id ? Json(*id) : Json();
  out[TOKENS_INPUT] = field(entry, "inputTokens");
  out[TOKENS_OUTPUT] = field(entry, "outputTokens");
  out[TOKENS_CACHE_READ] = field(entry, "cacheReadTokens");
  out[TOKENS_CACHE_CREATION] = field(entry, "cacheCreationTokens");
  out[TOKENS_TOTAL] = field(entry, "totalTokens");
  out[COST_USD] = has_field(entry, "totalCost") ? field(entry, "totalCost") : field(entry, "costUSD");
  out[MODELS] = joined_models(model_names(entry));

  // A Codex desktop process reports "/" as its folder: its rollout is the
  // only place its real project is known.
  std::optional<std::string> repo;
  if (id) repo = codex_repo(settings, *id);
  if (!repo) {
    Json project = field(entry, "projectPath");
    if (project.is_string() && project.get_ref<const std::string&>().rfind('/', 0) == 0) {
      repo = project.get<std::string>();
    }
  }
  if (repo) out["repo"] = *repo;

  Json messages = field(entry, "messages");
  if (!messages.is_null()) out[MESSAGES] = messages;

  apply_slice(settings, out, entry, slug, since, until, cache);
  return out;
}

void apply_sliced_usage(Json& normalized, const Json& entry, const std::optional<SlicedUsage>& sliced,
                        std::string_view slug) {
  if (!sliced) return;
  if (sliced->lifetime_weight <= 0 || sliced->window_total == sliced->lifetime_total) return;
  if (auto total = number(field(entry, "totalTokens"));
      total && static_cast<double>(sliced->window_total) > *total) {
    return;  // the logs show more in the window than the tool credits the whole conversation
  }

  Json new_cost = nullptr;
  if (auto cost = cost_to_apportion(entry)) {
    const double share = sliced->cache_write_1h_share;
    const auto per_model = model_costs(entry);
    bool all_known = !per_model.empty();
    for (const auto& [name, c, item] : per_model) {
      if (!sliced->by_model.count(name)) all_known = false;
    }
    double value = 0.0;
    if (all_known) {
      for (const auto& [name, model_cost, item] : per_model) {
        const auto& m = sliced->by_model.at(name);
        const double d = cost_weight_denominator(m.window_weight, m.lifetime_weight, *item, share, slug);
        value += model_cost * m.window_weight / std::max(d, kMinDenominator);
      }
    } else {
      const double d =
          cost_weight_denominator(sliced->window_weight, sliced->lifetime_weight, entry, share, slug);
      value = *cost * sliced->window_weight / std::max(d, kMinDenominator);
    }
    new_cost = value;
  }

  normalized[TOKENS_INPUT] = sliced->fields.tokens_input;
  normalized[TOKENS_OUTPUT] = sliced->fields.tokens_output;
  normalized[TOKENS_CACHE_READ] = sliced->fields.tokens_cache_read;
  normalized[TOKENS_CACHE_CREATION] = sliced->fields.tokens_cache_creation;
  normalized[TOKENS_TOTAL] = sliced->fields.tokens_total;
  normalized[COST_USD] = new_cost;
  if (!sliced->models_in_window.empty()) {
    normalized[MODELS] = util::join(sliced->models_in_window, ",");
  }
}

std::vector<ModelCost> model_costs(const Json& entry) {
  std::vector<ModelCost> out;
  if (!entry.is_object()) return out;
  auto it = entry.find("modelBreakdowns");
  if (it == entry.end() || !it->is_array()) return out;
  for (const Json& item : *it) {
    if (!item.is_object() || !non_empty_text(field(item, "modelName"))) continue;
    auto cost = number(field(item, "cost"));
    if (!cost) continue;
    out.emplace_back(item["modelName"].get<std::string>(), *cost, &item);
  }
  return out;
}

std::pair<std::optional<std::int64_t>, std::optional<double>> entry_fingerprint(
    std::optional<std::int64_t> tokens_total, std::optional<double> cost) {
  std::optional<double> rounded;
  if (cost) rounded = std::round(*cost * 1e6) / 1e6;
  return {tokens_total, rounded};
}

}  // namespace tavrolin::usage
