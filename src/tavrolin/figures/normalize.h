// A usage entry (a conversation's lifetime, in the usage tool's field names)
// turned into a normalized usage record: session-row column names, with the
// figures cut down to a window of days when the tool's own logs can be read.
//
// The normalized usage record holds the session-row columns
// enrichment_external_id, tokens_input, tokens_output, tokens_cache_read,
// tokens_cache_creation, tokens_total, cost_usd, models (null when none), and
// repo, messages and premium_requests only when the entry supplies them. Figures taken from the
// entry pass through as the tool gave them.
//
// The rule is conservative: whenever there is doubt the tool's figures stay
// untouched; only a conversation that really extends beyond the window is
// rewritten, its cost apportioned by weight (no price list involved).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tavrolin/figures/usage_slice.h"
#include "tavrolin/records/config.h"
#include "tavrolin/records/model_split.h"
#include "tavrolin/records/values.h"
#include "tavrolin/records/usage_entry.h"
#include "tavrolin/util/json.h"
#include "tavrolin/util/time.h"

namespace tavrolin::figures {

struct NormalizedUsage {
  std::optional<std::string> conversation_id;  // enrichment_external_id
  records::TokenFigures<records::Value> tokens;  // as the tool gave them, or cut to the window
  records::Value cost_usd;
  std::optional<std::string> models;
  std::optional<std::string> repo;  // only when the entry supplies one
  std::optional<records::Value> messages;    // only when the entry supplies one (not null)
  std::optional<double> premium_requests;  // only when the entry supplies them (Copilot)
  // Per model, where the tool prices each model: its breakdowns as given, or
  // each model's window share as the cost was apportioned. Empty otherwise
  // (Codex names its models without their costs; a blended apportioning).
  records::ModelSplit model_split;

  // The record as session-row columns, repo and messages only when present.
  records::ColumnValues columns() const;

  friend bool operator==(const NormalizedUsage&, const NormalizedUsage&) = default;
};

// Normalizes `entry` and, when `slug` and `window` are both given, cuts it to
// that window. Never changes `entry`.
NormalizedUsage normalize_entry(const records::Settings& settings, const records::UsageEntry& entry,
                                const std::optional<std::string>& slug = std::nullopt,
                                const std::optional<util::DayWindow>& window = std::nullopt,
                                logs::LogCache* cache = nullptr);

// The same, given what the day slicer returned (null: unchanged). Pure.
void apply_sliced_usage(NormalizedUsage& normalized, const records::UsageEntry& entry,
                        const std::optional<SlicedUsage>& sliced, std::string_view slug);

// One (model name, cost, breakdown item) per model breakdown with a numeric "cost".
using ModelCost = std::tuple<std::string, double, const records::ModelBreakdown*>;
std::vector<ModelCost> model_costs(const records::UsageEntry& entry);

// The tool's own split of `entry`: one part per model breakdown, when every
// breakdown has a cost and together they make the entry's cost; else empty.
records::ModelSplit reported_split(const records::UsageEntry& entry);

// (tokens_total, cost rounded to 6 places or nothing): compares two usage
// figures for equality; never decides ownership of an entry.
std::pair<std::optional<std::int64_t>, std::optional<double>> entry_fingerprint(
    std::optional<std::int64_t> tokens_total, std::optional<double> cost);

}  // namespace tavrolin::figures
