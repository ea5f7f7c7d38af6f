// Prices per token learned from a usage tool's own answers, by tool (usage
// slug), model and token kind, so that live figures between the tool's runs
// cost what the tool would say without asking it.
//
// A tool's cost is linear in the token kinds: for each model it is
// input x p_in + output x p_out + cache reads x p_read + 5-minute writes x
// p_5m + one-hour writes x p_1h. Each answer gives, per conversation and
// model, the tool's tokens and cost ("modelBreakdowns"; Codex's entries of
// one model give their own totals); the tool reports cache writes in one
// figure, which the agent's reader of the same conversation splits by
// lifetime. The prices are the least-squares solution over the latest rows
// seen (one per conversation and model, the newest kept), starting from the
// shape the provider's list has (kinds at fixed ratios to input, solved for
// one scale: exact from a single row when the ratios hold), then corrected
// per kind wherever the rows determine that kind. Prices that do not give
// back every row's cost within `MAX_PRICE_ERROR` are not known (the tool is
// asked instead).
//
// Thread-safe. Learned prices are told to `Persist` (the database) when they
// change, and loaded from it at start.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrolin/records/price_table.h"
#include "tavrolin/records/usage_entry.h"
#include "tavrolin/records/values.h"
#include "tavrolin/usage_tools/live_delta.h"

namespace tavrolin::usage_tools {

// The largest relative difference between a row's cost and its tokens at the
// learned prices for which the prices count as known.
inline constexpr double MAX_PRICE_ERROR = 1e-3;
// Rows kept per (tool, model): the newest conversations.
inline constexpr std::size_t MAX_PRICE_ROWS = 64;

// The cost of `tokens` at `prices` (thoughts billed as output).
double cost_at(const records::TokenCounts& tokens, const records::KindPrices& prices);

// One conversation's figures of one model as the tool gave them.
struct PriceRow {
  records::TokenCounts tokens;
  double cost = 0;
};

struct SolvedPrices {
  records::KindPrices prices;
  double max_error = 0;  // largest relative difference over the rows
};

// The least-squares prices of `rows` of `tool` (see above); nothing without a
// row of positive cost and tokens.
std::optional<SolvedPrices> solve_prices(const std::vector<PriceRow>& rows, std::string_view tool = "claude");

// The rows of one answer: per entry with an id and per model, the tool's
// tokens (cache writes split by the reader's sums in `reader` for that
// conversation and model; a row with cache writes the reader has no split
// for is left out) and cost. `(id, model)` -> row.
std::map<std::pair<std::string, std::string>, PriceRow> price_rows(const records::UsageEntries& entries,
                                                                  const ConversationTokens& reader);

class LearnedPrices {
 public:
  using Persist = std::function<void(const records::LearnedPrice&)>;
  explicit LearnedPrices(Persist persist = {});

  // Prices known from before (the database); rows come with later answers.
  void load(const std::vector<records::LearnedPrice>& known);
  // Learns from one answer of `tool`.
  void learn(const std::string& tool, const records::UsageEntries& entries, const ConversationTokens& reader);
  // The prices of `model` under `tool`, when known.
  std::optional<records::KindPrices> prices(const std::string& tool, const std::string& model) const;
  // Whether an answer of `tool` named `model` (learned or not: a model the
  // tool prices at nothing, or not linearly, is named but never learned).
  bool named(const std::string& tool, const std::string& model) const;
  std::vector<records::LearnedPrice> all() const;

 private:
  struct Model {
    std::map<std::string, std::pair<std::uint64_t, PriceRow>> rows;  // id -> (when seen, row)
    std::optional<records::LearnedPrice> learned;
    bool named = false;
  };
  Persist persist_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Model> models_;
  std::uint64_t seen_ = 0;
};

// Keeps each change in the database at `db_path` (a connection per change:
// prices change seldom); a failure leaves it unkept.
LearnedPrices::Persist database_persist(const std::string& db_path);
// Loads what the database at `db_path` keeps; nothing when it is not there
// yet or cannot be read.
void load_database_prices(LearnedPrices& prices, const std::string& db_path);

}  // namespace tavrolin::usage_tools
