/*
 * Converts a usage entry into a NormalizedUsage and, when a log slice is available, cuts it to a
 * window of days. normalize_entry fills in the whole-conversation figures, apply_sliced_usage then
 * replaces tokens, cost and per-model split together so that they describe the same days, and
 * columns() turns the result into column and value pairs for a row. Token counts of a cut come
 * from the logs, while its cost is the tool's cost shared out by weight. If the slice cannot
 * support a cut, the whole-conversation tokens, cost and split stay.
 */
#include "tavrolin/figures/normalize.h"

#include <algorithm>
#include <cmath>

#include "tavrolin/figures/surface.h"
#include "tavrolin/records/store_columns.h"
#include "tavrolin/records/usage_entry.h"
#include "tavrolin/util/strings.h"

namespace tavrolin::figures {

using records::ModelSplit;
using records::TokenFigure;
using records::UsageEntry;
using records::Value;
using util::Json;

namespace {

// Lower limit for the apportioning divisors; a zero weight over zero then yields 0 rather than
// NaN.
constexpr double kMinDenominator = 1e-9;

// Skips empty names, and reports nothing instead of an empty string when no name is left.
std::optional<std::string> joined_models(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const auto& n : names) {
    if (!n.empty()) kept.push_back(n);
  }
  std::string text = util::join(kept, ",");
  if (text.empty()) return std::nullopt;
  return text;
}

// Cuts `normalized` (the record of `entry`) to the window in place.
void apply_slice(const records::Settings& settings, NormalizedUsage& normalized, const UsageEntry& entry,
                 const std::optional<std::string>& slug, const std::optional<util::DayWindow>& window,
                 logs::LogCache* cache) {
  const auto& id = entry.id;
  // Without a slug, an id and a window there is nothing to look up in the logs, and the figures
  // stay uncut.
  if (!slug || slug->empty() || !id || !window) return;
  apply_sliced_usage(normalized, entry,
                     slice_usage(settings, *slug, *id, window->since_text(), window->until_text(), cache), *slug);
}

// The lifetime weight to apportion against: the tool's own (from `reported`,
// an entry or one of its breakdown items) unless it is missing or smaller
// than the window's weight, then the reader's.
double cost_weight_denominator(double measured_window_weight, double measured_lifetime_weight,
                               const records::ReportedCounts& reported, double share, std::string_view slug) {
  auto theirs = weight_reported(reported, share, slug);
  // Keeps the share at or below one when the tool's weight lags behind the logs: for a window of
  // 80, a reported 50 is passed over and the reader's lifetime weight is used.
  if (!theirs || *theirs < measured_window_weight) return measured_lifetime_weight;
  return *theirs;
}

records::ModelPart part_of(const std::string& model, const SliceFields& f, double cost) {
  return {model, f, cost};
}

// Rounds to the nearest whole token, halves away from zero (12.5 gives 13); a missing count
// becomes 0, so the caller cannot tell it from a reported zero.
std::int64_t tokens_of(const std::optional<double>& n) { return n ? std::llround(*n) : 0; }

}  // namespace

// The id, token, cost and model columns are written even when unknown, as null. The folder,
// messages and premium requests are left out entirely when absent, so a reader of the list must
// not expect them.
records::ColumnValues NormalizedUsage::columns() const {
  auto text = [](const std::optional<std::string>& t) -> Value { return t ? Value(*t) : records::null_value(); };
  records::ColumnValues cols = {{std::string(records::ENRICHMENT_EXTERNAL_ID), text(conversation_id)}};
  tokens.each([&](const records::TokenFigureNames& n, const Value& v) { cols.emplace_back(std::string(n.column), v); });
  cols.emplace_back(std::string(records::COST_USD), cost_usd);
  cols.emplace_back(std::string(records::MODELS), text(models));
  if (repo) cols.emplace_back("repo", *repo);
  if (messages) cols.emplace_back(std::string(records::MESSAGES), *messages);
  if (premium_requests) cols.emplace_back(std::string(records::PREMIUM_REQUESTS), *premium_requests);
  return cols;
}

NormalizedUsage normalize_entry(const records::Settings& settings, const UsageEntry& entry,
                                const std::optional<std::string>& slug,
                                const std::optional<util::DayWindow>& window, logs::LogCache* cache) {
  NormalizedUsage out;
  const auto& id = entry.id;
  out.conversation_id = id;
  out.tokens = entry.figures();
  out.cost_usd = entry.cost;
  out.models = joined_models(entry.model_names);

  // A Codex desktop process reports "/" as its folder: its rollout is the
  // only place its real project is known.
  std::optional<std::string> repo;
  if (id) repo = codex_repo(settings, *id);
  // Tests for a leading "/": a project given as a bare name is not taken for a folder.
  if (!repo && entry.project_path && entry.project_path->rfind('/', 0) == 0) repo = entry.project_path;
  out.repo = repo;

  if (!records::is_null(entry.messages)) out.messages = entry.messages;
  out.premium_requests = entry.premium_requests;
  // Describes the whole conversation; a successful cut below replaces it.
  out.model_split = reported_split(entry);

  // Has to come last: it overwrites the fields filled above and reads the premium requests from
  // them.
  apply_slice(settings, out, entry, slug, window, cache);
  return out;
}

void apply_sliced_usage(NormalizedUsage& normalized, const UsageEntry& entry, const std::optional<SlicedUsage>& sliced,
                        std::string_view slug) {
  if (!sliced) return;
  // Premium requests are cut by the days of the records that carry them,
  // when those records account for the whole of the entry's figure.
  if (const auto& premium = normalized.premium_requests;
      premium && std::fabs(sliced->lifetime_premium_requests - *premium) < 1e-9) {
    // Runs before the early returns, so premium requests are cut even when the tokens are not.
    // With 5 reported, 5 found in the records and 2 of them in the window, the result is 2; with 4
    // found it stays 5.
    normalized.premium_requests = sliced->window_premium_requests;
  }
  // No weight means no share to compute, and equal totals mean that no tokens fall outside the
  // window.
  if (sliced->lifetime_weight <= 0 || sliced->window_total == sliced->lifetime_total) return;
  if (const auto& total = entry.counts.total_tokens;
      total && static_cast<double>(sliced->window_total) > *total) {
    return;  // the logs show more in the window than the tool credits the whole conversation
  }

  Value new_cost = records::null_value();
  // Stays empty when there is no cost to apportion or a model is unknown to the slice; it still
  // replaces the old split, whose parts would add up to the whole conversation's cost.
  ModelSplit split;
  if (const auto& cost = entry.cost_to_apportion) {
    const double share = sliced->cache_write_1h_share;
    const auto per_model = model_costs(entry);
    // An empty list must not count as known, or the loop over it would give a cost of 0 instead of
    // using the aggregate weights.
    bool all_known = !per_model.empty();
    for (const auto& [name, c, item] : per_model) {
      // A single unknown model rules out the per-model way for the whole cost, as its share could
      // not be measured.
      if (!sliced->by_model.count(name)) all_known = false;
    }
    double value = 0.0;
    if (all_known) {
      for (const auto& [name, model_cost, item] : per_model) {
        const auto& m = sliced->by_model.at(name);
        const double d = cost_weight_denominator(m.window_weight, m.lifetime_weight, item->counts, share, slug);
        // For a model cost of 6.00, a window weight of 25 and a denominator of 100, the part is
        // 1.50. Working per model keeps a costly model used on other days from raising this
        // window's cost.
        const double part = model_cost * m.window_weight / std::max(d, kMinDenominator);
        value += part;
        // Models with neither tokens nor cost in the window are left out; they add nothing, so the
        // parts still sum to `value`.
        if (m.window_fields.total() > 0 || part != 0.0) split.push_back(part_of(name, m.window_fields, part));
      }
    } else {
      // Fallback on the conversation's combined weights, which gives one cost and no split by
      // model.
      const double d =
          cost_weight_denominator(sliced->window_weight, sliced->lifetime_weight, entry.counts, share, slug);
      value = *cost * sliced->window_weight / std::max(d, kMinDenominator);
    }
    new_cost = value;
  }

  normalized.tokens = records::map_figures<Value>(sliced->fields, [](std::int64_t n) { return Value(n); });
  normalized.cost_usd = new_cost;
  normalized.model_split = std::move(split);
  // With no model names from the window, those of the whole conversation are kept.
  if (!sliced->models_in_window.empty()) {
    normalized.models = util::join(sliced->models_in_window, ",");
  }
}

// Leaves out items without a cost. The results hold pointers into entry.breakdowns, so they are
// valid only while the entry lives and its breakdowns are not changed.
std::vector<ModelCost> model_costs(const UsageEntry& entry) {
  std::vector<ModelCost> out;
  for (const records::ModelBreakdown& item : entry.breakdowns)
    if (item.cost) out.emplace_back(item.model_name, *item.cost, &item);
  return out;
}

// Gives the split by model as the tool reported it, all or nothing: an empty result means that the
// parts are missing, incomplete or do not add up to the row's cost.
ModelSplit reported_split(const UsageEntry& entry) {
  // The row keeps the tool's cost as given ("totalCost" even when null).
  const auto cost = records::real_value(entry.cost);
  if (!cost || entry.breakdowns.empty()) return {};
  ModelSplit out;
  // Checked at the end against the row's cost. The tolerance is a millionth of the cost but at
  // least 0.000001: a cost of 1000 allows a gap of 0.001, a cost of 0.20 one of 0.000001.
  double sum = 0.0;
  for (const records::ModelBreakdown& item : entry.breakdowns) {
    // One part without a cost discards those already collected, since the rest could not account
    // for the whole.
    if (!item.cost) return {};
    const records::ReportedCounts& c = item.counts;
    records::ModelPart p{item.model_name,
                         {tokens_of(c.input_tokens), tokens_of(c.output_tokens), tokens_of(c.cache_read_tokens),
                          tokens_of(c.cache_creation_tokens), 0},
                         item.cost};
    // Fills the total left at 0 above. The tool's own total wins; without one, 100 input, 20
    // output, 300 cache read and 0 cache creation give 420.
    p.tokens.total() = c.total_tokens ? tokens_of(c.total_tokens)
                                      : p.tokens[TokenFigure::Input] + p.tokens[TokenFigure::Output] +
                                            p.tokens[TokenFigure::CacheRead] + p.tokens[TokenFigure::CacheCreation];
    sum += *item.cost;
    out.push_back(std::move(p));
  }
  // Parts that do not make the whole would show a cost the row does not have.
  if (std::fabs(sum - *cost) > 1e-6 * std::max(1.0, std::fabs(*cost))) return {};
  return out;
}

// Compares costs at six decimals, so noise in the last digits of a double does not count as a
// change: 0.30000000000000004 and 0.3 give the same value.
std::pair<std::optional<std::int64_t>, std::optional<double>> entry_fingerprint(
    std::optional<std::int64_t> tokens_total, std::optional<double> cost) {
  std::optional<double> rounded;
  if (cost) rounded = std::round(*cost * 1e6) / 1e6;
  return {tokens_total, rounded};
}

}  // namespace tavrolin::figures
