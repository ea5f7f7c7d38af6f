/*
 * Adds up a conversation's log records for a window of days and for its whole lifetime, and turns
 * both into weights whose ratio can apportion a cost. slice_usage fetches the records by slug and
 * passes them to build_sliced_usage, which sums tokens per model and weighs each model by its own
 * row of price ratios. weight_reported weighs a usage tool's lifetime counts with the same rows,
 * so the results are on one scale. No state is kept between calls, and an empty optional means
 * that no figure could be made.
 */
#include "tavrolin/figures/usage_slice.h"

#include <algorithm>

#include "tavrolin/records/store_columns.h"
#include "tavrolin/usage_tools/usage_rules.h"
#include "tavrolin/util/time.h"

namespace tavrolin::figures {

using records::TokenCounts;
using records::TokenFigure;

// The first row doubles as the fallback, so reordering WEIGHTS changes how unknown slugs are
// weighed. The result refers into the constant table, which lets reported_row compare rows by
// address.
const KindWeights& weights_for(std::string_view slug) {
  for (const auto& row : WEIGHTS)
    if (row.slug == slug) return row.weights;
  return WEIGHTS[0].weights;
}

const KindWeights& weights_for(std::string_view slug, std::string_view model) {
  const ModelWeightsRow* best = nullptr;
  for (const auto& row : MODEL_WEIGHTS) {
    if (row.slug != slug || model.substr(0, row.prefix.size()) != row.prefix) continue;
    // A name can match several prefixes: "gemini-2.5-flash-lite" also starts with
    // "gemini-2.5-flash", and the longer one must win to give the output ratio 4 instead of about
    // 8.33. Comparing lengths makes the table's order irrelevant.
    if (!best || row.prefix.size() > best->prefix.size()) best = &row;
  }
  return best ? best->weights : weights_for(slug);
}

bool has_slicer(std::string_view slug) {
  const usage_tools::UsageRules* rules = usage_tools::usage_rules(slug);
  return rules && rules->records;
}

util::Json to_json(const SliceFields& fields) {
  util::Json j = util::Json::object();
  fields.each([&](const records::TokenFigureNames& n, std::int64_t v) { j[std::string(n.column)] = v; });
  return j;
}

namespace {

// With the claude row, 1000 input, 200 output and 5000 cache-read tokens weigh 1000 + 1000 + 500 =
// 2500 input-token equivalents.
double weigh(const TokenCounts& t, const KindWeights& w) {
  return double(t.input) * w.input + double(t.output) * w.output + double(t.cache_read) * w.cache_read +
         double(t.cache_write_1h) * w.cache_write_1h + double(t.cache_write_5m) * w.cache_write_5m +
         double(t.thoughts) * w.thoughts;
}

// Tools that report thought tokens in their total only, not in a class of their own.
bool thoughts_in_total_only(std::string_view slug) {
  const usage_tools::UsageRules* rules = usage_tools::usage_rules(slug);
  return rules && rules->thoughts_in_total_only;
}

// The one row the models of a usage tool's counts record are weighed by:
// its "modelName", else the names in "modelsUsed" or "modelBreakdowns" (the
// slug's row when it names none). Nothing when the names' rows differ.
const KindWeights* reported_row(const records::ReportedCounts& counts, std::string_view slug) {
  const std::vector<std::string>& names = counts.price_names;
  const KindWeights* row = nullptr;
  for (const auto& n : names) {
    const KindWeights* r = &weights_for(slug, n);
    // Rows are compared by address, not by their numbers: "gemini-3" and "gemini-pro-latest" have
    // equal ratios, yet naming both gives nothing.
    if (row && r != row) return nullptr;
    row = r;
  }
  return row ? row : &weights_for(slug);
}

SliceFields fields_of(const TokenCounts& t) {
  return {t.input, t.output, t.cache_read, t.cache_write_1h + t.cache_write_5m, t.total()};
}

}  // namespace

double weight(const TokenCounts& t, std::string_view slug) { return weigh(t, weights_for(slug)); }

double weight(const TokenCounts& t, std::string_view slug, std::string_view model) {
  return weigh(t, weights_for(slug, model));
}

std::optional<double> weight_reported(const records::ReportedCounts& counts, double share, std::string_view slug) {
  const auto& input = counts.tokens[TokenFigure::Input];
  const auto& output = counts.tokens[TokenFigure::Output];
  if (!input || !output) return std::nullopt;
  double cache_read = counts.tokens[TokenFigure::CacheRead].value_or(0.0);
  double creation = counts.tokens[TokenFigure::CacheCreation].value_or(0.0);
  double thoughts = 0.0;
  if (thoughts_in_total_only(slug)) {
    // Without the total the thoughts are unknown, and a weight without them
    // would be compared with one that has them.
    const auto& all = counts.tokens.total();
    if (!all) return std::nullopt;
    // 100 input, 50 output and 200 cache-read tokens with a total of 400 leave 50 thought tokens.
    // A total below the sum of the classes gives zero rather than a negative weight.
    thoughts = std::max(0.0, *all - (*input + *output + cache_read + creation));
  }
  const KindWeights* w = reported_row(counts, slug);
  if (!w) return std::nullopt;
  return *input * w->input + *output * w->output + cache_read * w->cache_read +
         creation * share * w->cache_write_1h + creation * (1.0 - share) * w->cache_write_5m +
         thoughts * w->thoughts;
}

namespace detail {

std::optional<SlicedUsage> build_sliced_usage(const std::vector<logs::Record>& records, std::string_view since,
                                              std::string_view until, std::string_view slug) {
  if (records.empty()) return std::nullopt;
  auto from = util::parse_date(since);
  auto to = util::parse_date(until);
  if (!from || !to) return std::nullopt;
  // Formatting the parsed dates again gives both bounds the layout of the record dates, which the
  // text comparison below relies on.
  const std::string lo = util::format_date(*from), hi = util::format_date(*to);
  SlicedUsage s;
  struct PerModel {
    TokenCounts window, lifetime;
  };
  std::map<std::string, PerModel> models;
  for (const auto& r : records) {
    // Dates are "YYYY-MM-DD", so text order is date order.
    const bool in_window = lo <= r.date && r.date < hi;
    PerModel& m = models[r.model];
    s.lifetime += r.tokens;
    m.lifetime += r.tokens;
    s.lifetime_premium_requests += r.premium_requests;
    if (in_window) s.window_premium_requests += r.premium_requests;
    if (in_window) {
      s.window += r.tokens;
      m.window += r.tokens;
    }
  }
  s.window_total = s.window.total();
  s.lifetime_total = s.lifetime.total();
  const std::int64_t writes = s.lifetime.cache_write_1h + s.lifetime.cache_write_5m;
  // 300 one-hour and 100 five-minute writes give 0.75. The share comes from the lifetime because
  // weight_reported splits a lifetime creation figure with it.
  s.cache_write_1h_share = writes > 0 ? double(s.lifetime.cache_write_1h) / double(writes) : 0.0;
  // Each model by its own row: where models' price ratios differ, only
  // their weights summed are in proportion to the cost.
  for (const auto& [name, m] : models) {
    const ModelWeights w{weight(m.window, slug, name), weight(m.lifetime, slug, name), fields_of(m.window)};
    s.by_model[name] = w;
    s.window_weight += w.window_weight;
    s.lifetime_weight += w.lifetime_weight;
    // Names come out sorted because the map is. A model used only outside the window keeps its
    // by_model entry, with a window weight of zero, but is not listed here.
    if (!name.empty() && m.window.total() > 0) s.models_in_window.push_back(name);
  }
  s.fields = fields_of(s.window);
  return s;
}

}  // namespace detail

std::optional<SlicedUsage> slice_usage(const records::Settings& settings, std::string_view slug, std::string_view id,
                                       std::string_view since, std::string_view until, logs::LogCache* cache) {
  if (id.empty()) return std::nullopt;
  const std::optional<std::vector<logs::Record>> records = usage_tools::read_records(slug, settings, id, cache);
  if (!records) return std::nullopt;
  // The rules name the weights row separately from the reader's slug: WEIGHTS has no
  // "copilot-local" row, so passing that slug on would weigh it as "claude".
  return detail::build_sliced_usage(*records, since, until, usage_tools::usage_rules(slug)->weights_slug);
}

}  // namespace tavrolin::figures
