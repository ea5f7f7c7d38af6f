/*
 * Builds a flat JSON record of column values from a usage entry and, given a slug and both window
 * bounds, cuts its figures to those days. normalize_entry first writes the tool's figures for the
 * whole conversation, then apply_sliced_usage overwrites them with what the log slice measured, so
 * the slice has to come last. Token counts are replaced by the measured ones, while the cost stays
 * the tool's own, scaled by the window's share of the weight. Where the slice gives no basis for a
 * cut, the whole-conversation figures remain.
 */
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

// Floor for the divisors below: with a weight of zero the division gives a finite number instead
// of infinity or NaN.
constexpr double kMinDenominator = 1e-9;

// Drops empty names before joining, so {"a", "", "b"} gives "a,b"; a list without a usable name
// gives JSON null, not an empty string.
Json joined_models(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const auto& n : names) {
    if (!n.empty()) kept.push_back(n);
  }
  std::string text = util::join(kept, ",");
  if (text.empty()) return nullptr;
  return text;
}

// Cuts `normalized` (the record of `entry`) to the window in place.
void apply_slice(const Settings& settings, Json& normalized, const UsageEntry& entry,
                 const std::optional<std::string>& slug, const std::optional<std::string>& since,
                 const std::optional<std::string>& until, LogCache* cache) {
  const auto& id = entry.id;
  // A cut needs the slug, the conversation id and both bounds; if one is missing or a text is
  // empty, the record keeps its whole-conversation figures.
  if (!slug || slug->empty() || !id || !since || since->empty() || !until || until->empty()) return;
  apply_sliced_usage(normalized, entry, slice_usage(settings, *slug, *id, *since, *until, cache), *slug);
}

// The lifetime weight to apportion against: the tool's own (from `reported`,
// an entry or one of its breakdown items) unless it is missing or smaller
// than the window's weight, then the reader's.
double cost_weight_denominator(double measured_window_weight, double measured_lifetime_weight,
                               const ReportedCounts& reported, double share, std::string_view slug) {
  auto theirs = weight_reported(reported, share, slug);
  // A lifetime below the window's weight would charge more than the whole cost: window 80 over
  // lifetime 50 is a share of 1.6.
  if (!theirs || *theirs < measured_window_weight) return measured_lifetime_weight;
  return *theirs;
}

}  // namespace

Json normalize_entry(const Settings& settings, const UsageEntry& entry,
                     const std::optional<std::string>& slug,
                     const std::optional<std::string>& since,
                     const std::optional<std::string>& until, LogCache* cache) {
  Json out = Json::object();
  const auto& id = entry.id;
  out[ENRICHMENT_EXTERNAL_ID] = id ? Json(*id) : Json();
  out[TOKENS_INPUT] = value_to_json(entry.input_tokens);
  out[TOKENS_OUTPUT] = value_to_json(entry.output_tokens);
  out[TOKENS_CACHE_READ] = value_to_json(entry.cache_read_tokens);
  out[TOKENS_CACHE_CREATION] = value_to_json(entry.cache_creation_tokens);
  out[TOKENS_TOTAL] = value_to_json(entry.total_tokens);
  out[COST_USD] = value_to_json(entry.cost);
  out[MODELS] = joined_models(entry.model_names);

  // A Codex desktop process reports "/" as its folder: its rollout is the
  // only place its real project is known.
  std::optional<std::string> repo;
  if (id) repo = codex_repo(settings, *id);
  // The rfind call is a starts-with test, so a project name that is not an absolute "/" path
  // leaves "repo" out of the record.
  if (!repo && entry.project_path && entry.project_path->rfind('/', 0) == 0) repo = entry.project_path;
  if (repo) out["repo"] = *repo;

  if (!is_null(entry.messages)) out[MESSAGES] = value_to_json(entry.messages);

  apply_slice(settings, out, entry, slug, since, until, cache);
  return out;
}

void apply_sliced_usage(Json& normalized, const UsageEntry& entry, const std::optional<SlicedUsage>& sliced,
                        std::string_view slug) {
  if (!sliced) return;
  // With no lifetime weight there is no share to compute, and with equal totals the whole
  // conversation lies in the window, so the tool's own figures stand.
  if (sliced->lifetime_weight <= 0 || sliced->window_total == sliced->lifetime_total) return;
  if (const auto& total = entry.counts.total_tokens;
      total && static_cast<double>(sliced->window_total) > *total) {
    return;  // the logs show more in the window than the tool credits the whole conversation
  }

  // Stays null when there is no cost to apportion, and is still written below, so a
  // whole-conversation cost is not left beside window tokens.
  Json new_cost = nullptr;
  if (const auto& cost = entry.cost_to_apportion) {
    const double share = sliced->cache_write_1h_share;
    const auto per_model = model_costs(entry);
    bool all_known = !per_model.empty();
    for (const auto& [name, c, item] : per_model) {
      // One priced model unknown to the slice sends the entire cost to the aggregate branch; this
      // also guarantees that at(name) finds its key.
      if (!sliced->by_model.count(name)) all_known = false;
    }
    double value = 0.0;
    if (all_known) {
      for (const auto& [name, model_cost, item] : per_model) {
        const auto& m = sliced->by_model.at(name);
        const double d = cost_weight_denominator(m.window_weight, m.lifetime_weight, item->counts, share, slug);
        // A model that cost 3.00 with a window weight of 20 and a denominator of 60 adds 1.00.
        value += model_cost * m.window_weight / std::max(d, kMinDenominator);
      }
    } else {
      const double d =
          cost_weight_denominator(sliced->window_weight, sliced->lifetime_weight, entry.counts, share, slug);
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
  // An empty list leaves the names taken from the entry in place.
  if (!sliced->models_in_window.empty()) {
    normalized[MODELS] = util::join(sliced->models_in_window, ",");
  }
}

// Breakdown items without a cost are skipped. Each result points into entry.breakdowns, so the
// entry must outlive it unchanged.
std::vector<ModelCost> model_costs(const UsageEntry& entry) {
  std::vector<ModelCost> out;
  for (const ModelBreakdown& item : entry.breakdowns)
    if (item.cost) out.emplace_back(item.model_name, *item.cost, &item);
  return out;
}

// Rounds the cost to six decimals, so tiny floating-point differences do not look like a change:
// 0.12345649 becomes 0.123456. A missing cost stays missing rather than turning into zero.
std::pair<std::optional<std::int64_t>, std::optional<double>> entry_fingerprint(
    std::optional<std::int64_t> tokens_total, std::optional<double> cost) {
  std::optional<double> rounded;
  if (cost) rounded = std::round(*cost * 1e6) / 1e6;
  return {tokens_total, rounded};
}

}  // namespace tavrolin::usage
