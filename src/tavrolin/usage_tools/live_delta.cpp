/*
 * Brings usage entries up to date with tokens found in the logs between two readings. Token sums
 * by model are read for the same conversations twice, as `before` and `after`; their difference is
 * priced and added to copies of the entries, joined by entry id. Only the reading touches logs,
 * and the later steps work on the sums they are given. A conversation lacking from either reading
 * therefore passes through unchanged.
 */
#include "tavrolin/usage_tools/live_delta.h"

#include <algorithm>
#include <optional>
#include <variant>

#include "tavrolin/usage_tools/learned_prices.h"
#include "tavrolin/usage_tools/usage_rules.h"
#include "tavrolin/util/json.h"

namespace tavrolin::usage_tools {

using records::UsageEntries;
using records::TokenFigure;

namespace {

// A figure as the tool gave it, counted only when it is an integer.
std::int64_t count(const records::Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  return 0;
}

// An absent figure counts as 0, and a fraction is cut off toward zero.
std::int64_t count(const std::optional<double>& v) { return v ? static_cast<std::int64_t>(*v) : 0; }

// Thoughts weigh as output here because with_live_delta also books them under Output, so gained
// and reported counts stay on one scale.
double weight_of(const records::TokenCounts& t) {
  return detail::token_weight(t.input, t.output + t.thoughts, t.cache_write(), t.cache_read);
}

double weight_of(const records::ReportedCounts& c) {
  return detail::token_weight(count(c.tokens[TokenFigure::Input]), count(c.tokens[TokenFigure::Output]),
                              count(c.tokens[TokenFigure::CacheCreation]), count(c.tokens[TokenFigure::CacheRead]));
}

double weight_of_entry(const records::UsageEntry& e) {
  return detail::token_weight(count(e.tokens[TokenFigure::Input]), count(e.tokens[TokenFigure::Output]),
                              count(e.tokens[TokenFigure::CacheCreation]), count(e.tokens[TokenFigure::CacheRead]));
}

// after - before for each model; nothing when any count went down.
std::optional<ModelTokens> gained(const ModelTokens& before, const ModelTokens& after) {
  // Starting from the keys of both maps makes a vanished model show up as a loss: with 100 input
  // before and no entry after, its difference is -100 and the whole result is dropped.
  ModelTokens out;
  for (const auto& [model, t] : after) out[model] += t;
  for (const auto& [model, t] : before) out[model] -= t;
  for (const auto& [model, d] : out)
    if (d.input < 0 || d.output < 0 || d.cache_read < 0 || d.cache_write_1h < 0 || d.cache_write_5m < 0 ||
        d.thoughts < 0)
      return std::nullopt;
  // Models without change go, so an empty map means that nothing was gained.
  std::erase_if(out, [](const auto& item) { return item.second == records::TokenCounts{}; });
  return out;
}

// Adds to an entry's figure and keeps its numeric twin in step.
void add_count(records::Value& figure, std::optional<double>& numeric, std::int64_t by) {
  // With nothing to add, a figure that is absent or not an integer stays as it is instead of
  // turning into 0.
  if (by == 0) return;
  const std::int64_t sum = count(figure) + by;
  figure = sum;
  numeric = static_cast<double>(sum);
}

void add_count(std::optional<double>& numeric, std::int64_t by) {
  if (by != 0) numeric = static_cast<double>(count(numeric) + by);
}

void add_name(std::vector<std::string>& names, const std::string& model) {
  if (std::find(names.begin(), names.end(), model) == names.end()) names.push_back(model);
}

}  // namespace

namespace detail {
double token_weight(std::int64_t input, std::int64_t output, std::int64_t cache_write, std::int64_t cache_read) {
  // For example, 1000 input, 200 output, 400 cache write and 1000 cache read weigh 1000 + 1000 +
  // 500 + 100 = 2600.
  return double(input) + 5.0 * double(output) + 1.25 * double(cache_write) + 0.1 * double(cache_read);
}
}  // namespace detail

// Codex's reader counts the movements of a rollout's running total, where
// ccusage counts each turn's own figures: the two agree wherever a rollout's
// turn figures are the movements of its total, as Codex writes them.
bool has_live_delta(const std::string& slug) {
  const UsageRules* rules = usage_rules(slug);
  // Both the flag and the reader are required: read_conversation_tokens relies on this check when
  // it uses the rules and their reader without testing them again.
  return rules && rules->live_delta && rules->records;
}

ConversationTokens read_conversation_tokens(const records::Settings& settings, const std::string& slug,
                                            const UsageEntries& entries, util::Micros active_since,
                                            logs::LogCache* cache) {
  ConversationTokens out;
  if (!has_live_delta(slug)) return out;
  const usage_tools::RecordsReader records = usage_rules(slug)->records;
  for (const auto& entry : entries) {
    const auto& id = entry.id;
    if (!id) continue;
    if (entry.last_activity) {
      auto at = util::parse_iso(*entry.last_activity);
      if (at && *at < active_since) continue;
    }
    try {
      // Summed apart and stored only once every record is read, so a failure part way leaves no
      // partial sums behind. A conversation without records still gets an empty map, against which
      // later tokens count as gained.
      ModelTokens sums;
      for (const logs::Record& r : records(settings, *id, cache)) {
        sums[r.model] += r.tokens;
      }
      out[*id] = std::move(sums);
    } catch (const std::exception&) {
      // Its log is unreadable now: this conversation shows its last answer.
    }
  }
  return out;
}

UsageEntries with_live_delta(const UsageEntries& entries, const ConversationTokens& before,
                             const ConversationTokens& after, const PriceOf& price_of) {
  UsageEntries out = entries;
  for (auto& entry : out) {
    const auto& id = entry.id;
    if (!id) continue;
    auto b = before.find(*id), a = after.find(*id);
    if (b == before.end() || a == after.end()) continue;
    auto delta = gained(b->second, a->second);
    if (!delta || delta->empty()) continue;
    // Taken before the loop below adds tokens to the entry; a later weight would include the gain
    // and lower the rate. A cost of 0.26 over a weight of 2600 gives 0.0001 per unit, so 100 more
    // output tokens (weight 500) cost 0.05.
    const double entry_weight = weight_of_entry(entry);
    const double known_cost = entry.cost_to_apportion.value_or(0);
    const double entry_rate = entry_weight > 0 ? known_cost / entry_weight : 0;
    double added_cost = 0;
    for (const auto& [model, d] : *delta) {
      // Looked up anew for each model, since the push_back below may move the rows and leave an
      // older pointer dangling. If several rows bear the name, the last one is used.
      records::ModelBreakdown* row = nullptr;
      if (!model.empty())
        for (auto& item : entry.breakdowns)
          if (item.model_name == model) row = &item;
      double rate = entry_rate;
      if (row) {
        const double w = weight_of(row->counts);
        // A row of zero weight has no rate of its own and keeps the entry's.
        if (w > 0) rate = row->cost.value_or(0) / w;
      } else if (!model.empty()) {
        records::ModelBreakdown fresh;
        fresh.model_name = model;
        fresh.cost = 0.0;
        // Zeros rather than absent figures: add_count skips a gain of 0, so a kind that gained
        // nothing would otherwise stay empty.
        fresh.counts.tokens[TokenFigure::Input] = fresh.counts.tokens[TokenFigure::Output] = 0.0;
        fresh.counts.tokens[TokenFigure::CacheCreation] = fresh.counts.tokens[TokenFigure::CacheRead] = 0.0;
        fresh.counts.price_names = {model};
        entry.breakdowns.push_back(std::move(fresh));
        row = &entry.breakdowns.back();
      }
      // `price_of` is empty by default, and calling an empty std::function throws, hence the test
      // first.
      const std::optional<records::KindPrices> learned = price_of && !model.empty() ? price_of(model) : std::nullopt;
      const double cost = learned ? cost_at(d, *learned) : weight_of(d) * rate;
      added_cost += cost;
      if (row) {
        add_count(row->counts.tokens[TokenFigure::Input], d.input);
        add_count(row->counts.tokens[TokenFigure::Output], d.output + d.thoughts);
        add_count(row->counts.tokens[TokenFigure::CacheCreation], d.cache_write());
        add_count(row->counts.tokens[TokenFigure::CacheRead], d.cache_read);
        row->cost = row->cost.value_or(0) + cost;
      }
      // Tokens without a model name get no row and no name, but still count in the entry's figures
      // and cost below.
      if (!model.empty()) {
        add_name(entry.model_names, model);
        add_name(entry.counts.price_names, model);
      }
      add_count(entry.tokens[TokenFigure::Input], entry.counts.tokens[TokenFigure::Input], d.input);
      add_count(entry.tokens[TokenFigure::Output], entry.counts.tokens[TokenFigure::Output], d.output + d.thoughts);
      add_count(entry.tokens[TokenFigure::CacheCreation], entry.counts.tokens[TokenFigure::CacheCreation],
                d.cache_write());
      add_count(entry.tokens[TokenFigure::CacheRead], entry.counts.tokens[TokenFigure::CacheRead], d.cache_read);
      add_count(entry.tokens.total(), entry.counts.tokens.total(), d.total());
    }
    // Written after the loop, so every model was priced from the same starting cost. An absent
    // cost_to_apportion starts at 0, and both fields end up equal.
    entry.cost = known_cost + added_cost;
    entry.cost_to_apportion = known_cost + added_cost;
  }
  return out;
}

std::set<std::string> models_gained(const ConversationTokens& before, const ConversationTokens& after) {
  std::set<std::string> out;
  for (const auto& [id, models] : after) {
    const auto b = before.find(id);
    if (b == before.end()) continue;
    for (const auto& [model, t] : models) {
      const auto was = b->second.find(model);
      // Compares totals only, and each model by itself, so a model can be named here although
      // gained() rejects its conversation because some other count fell. A model new to the
      // conversation needs more than 0 tokens.
      if (was == b->second.end() ? t.total() > 0 : t.total() > was->second.total()) out.insert(model);
    }
  }
  return out;
}

}  // namespace tavrolin::usage_tools
