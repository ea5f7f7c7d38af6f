// Day slicing: one conversation's usage cut to a window of local calendar days,
// reported beside its lifetime, so that the caller can rescale a usage tool's
// lifetime figures (tokens directly, cost by the ratio of weights).
//
// Weights are input-token equivalents: within one provider the token kinds keep
// fixed price ratios, so the window's share of the lifetime weight is its share
// of the cost, with no price list here.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrolin/logs/log_readers.h"
#include "tavrolin/records/config.h"
#include "tavrolin/records/usage_entry.h"
#include "tavrolin/util/json.h"

namespace tavrolin::figures {

inline constexpr std::array<std::string_view, 6> TOKEN_KINDS = {"input",          "output",         "cache_read",
                                                            "cache_write_1h", "cache_write_5m", "thoughts"};

// Price of each kind relative to uncached input.
struct KindWeights {
  double input, output, cache_read, cache_write_1h, cache_write_5m, thoughts;
};
struct SlugWeights {
  std::string_view slug;
  KindWeights weights;
};
inline constexpr std::array<SlugWeights, 4> WEIGHTS = {{
    {"claude", {1.0, 5.0, 0.1, 2.0, 1.25, 5.0}},
    {"codex", {1.0, 6.0, 0.1, 2.0, 1.25, 6.0}},
    // The 2.5 models' ratios; models priced otherwise are in MODEL_WEIGHTS.
    // Gemini logs record no cache writes.
    {"gemini", {1.0, 8.0, 0.1, 1.0, 1.0, 8.0}},
    // Copilot records no cost to apportion: slicing changes its tokens only.
    {"copilot", {1.0, 1.0, 1.0, 1.0, 1.0, 1.0}},
}};

// Models of a slug whose price ratios differ from the slug's row, matched by
// name prefix (the longest matching prefix wins). The ratios are those of the
// prices the usage tool applies (below its long-context tier).
struct ModelWeightsRow {
  std::string_view slug;
  std::string_view prefix;
  KindWeights weights;
};
inline constexpr std::array<ModelWeightsRow, 7> MODEL_WEIGHTS = {{
    {"gemini", "gemini-2.5-flash", {1.0, 25.0 / 3.0, 0.1, 1.0, 1.0, 25.0 / 3.0}},
    {"gemini", "gemini-2.5-flash-lite", {1.0, 4.0, 0.1, 1.0, 1.0, 4.0}},
    {"gemini", "gemini-2.0-flash", {1.0, 4.2, 0.1, 1.0, 1.0, 4.2}},
    {"gemini", "gemini-2.0-flash-lite", {1.0, 4.04, 0.1, 1.0, 1.0, 4.04}},
    {"gemini", "gemini-3", {1.0, 6.0, 0.1, 1.0, 1.0, 6.0}},
    {"gemini", "gemini-flash-latest", {1.0, 5.0, 0.1, 1.0, 1.0, 5.0}},
    {"gemini", "gemini-pro-latest", {1.0, 6.0, 0.1, 1.0, 1.0, 6.0}},
}};

// The row of `slug`; the "claude" row for a slug that has none.
const KindWeights& weights_for(std::string_view slug);
// The row of `model` under `slug`: its MODEL_WEIGHTS row, else the slug's.
const KindWeights& weights_for(std::string_view slug, std::string_view model);

// Whether the slug has a log reader in its usage rules (and so can be sliced).
bool has_slicer(std::string_view slug);

// The window as session-row figures (column names), in the classes the usage
// tools report: Gemini's thoughts are in the total only, as the tool has them.
using SliceFields = records::TokenFigures<std::int64_t>;
// {"tokens_input": ..., ...}: exactly the figures' column names.
util::Json to_json(const SliceFields& fields);

struct ModelWeights {
  double window_weight = 0.0;
  double lifetime_weight = 0.0;
  SliceFields window_fields;  // the model's own tokens in the window
  friend bool operator==(const ModelWeights&, const ModelWeights&) = default;
};

// One conversation sliced to a window.
struct SlicedUsage {
  records::TokenCounts window;    // records dated in the window
  records::TokenCounts lifetime;  // every record
  std::int64_t window_total = 0;  // all kinds, thoughts included
  std::int64_t lifetime_total = 0;
  double cache_write_1h_share = 0.0;  // lifetime 1h writes / all lifetime writes; 0 when none
  double window_weight = 0.0;    // each model weighed by its row
  double lifetime_weight = 0.0;
  std::map<std::string, ModelWeights> by_model;  // "" holds records without a model
  std::vector<std::string> models_in_window;     // non-empty names with window tokens, sorted
  SliceFields fields;
  double window_premium_requests = 0.0;  // Copilot's premium requests of the records in the window
  double lifetime_premium_requests = 0.0;
  friend bool operator==(const SlicedUsage&, const SlicedUsage&) = default;
};

double weight(const records::TokenCounts& tokens, std::string_view slug = "claude");
double weight(const records::TokenCounts& tokens, std::string_view slug, std::string_view model);

// The weight of a lifetime as a usage tool reports it, from "inputTokens",
// "outputTokens", "cacheReadTokens" and "cacheCreationTokens" (numbers), the
// creation figure split by `cache_write_1h_share` into 1h and 5m writes.
// Nothing when `counts` lacks a numeric input or output. Models are weighed by
// their rows (the counts' price_names); nothing when those differ in their rows.
// Gemini's thoughts are reported in "totalTokens" only: they are its excess
// over the four classes, and counts without "totalTokens" give nothing.
std::optional<double> weight_reported(const records::ReportedCounts& counts, double cache_write_1h_share,
                                      std::string_view slug);

// Reads the conversation with the reader of `slug` ("claude", "codex", "gemini",
// "copilot-local") and slices it. Nothing (keep the usage tool's figures) for a
// slug without a reader, an empty id, an unreadable log, no billed exchange or
// a malformed date. "copilot-local" is weighed with the "copilot" row. Never throws.
std::optional<SlicedUsage> slice_usage(const records::Settings& settings, std::string_view slug,
                                       std::string_view id, std::string_view since,
                                       std::string_view until, logs::LogCache* cache = nullptr);

// Exposed for tests.
namespace detail {

// Folds records into a sliced usage for the half-open window since <= date < until
// (both "YYYY-MM-DD"). Nothing for no records or a malformed date.
std::optional<SlicedUsage> build_sliced_usage(const std::vector<logs::Record>& records, std::string_view since,
                                              std::string_view until, std::string_view slug);

}  // namespace detail

}  // namespace tavrolin::figures
