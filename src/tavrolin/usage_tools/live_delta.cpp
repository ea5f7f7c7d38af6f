#include "tavrolin/usage_tools/live_delta.h"

#include <optional>

#include "tavrolin/util/json.h"

namespace tavrolin::usage {

namespace {

std::int64_t count(const util::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return 0;
  return it->get<std::int64_t>();
}

double number(const util::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  return it->get<double>();
}

std::int64_t cache_write(const TokenCounts& t) { return t.cache_write_1h + t.cache_write_5m; }

double weight_of(const TokenCounts& t) {
  return detail::token_weight(t.input, t.output + t.thoughts, cache_write(t), t.cache_read);
}

double weight_of_entry(const util::Json& e) {
  return detail::token_weight(count(e, "inputTokens"), count(e, "outputTokens"), count(e, "cacheCreationTokens"),
                              count(e, "cacheReadTokens"));
}

// after - before for each model; nothing when any count went down.
std::optional<ModelTokens> gained(const ModelTokens& before, const ModelTokens& after) {
  ModelTokens out;
  TokenCounts total_before, total_after;
  auto add = [](TokenCounts& to, const TokenCounts& t, int sign) {
    to.input += sign * t.input;
    to.output += sign * t.output;
    to.cache_read += sign * t.cache_read;
    to.cache_write_1h += sign * t.cache_write_1h;
    to.cache_write_5m += sign * t.cache_write_5m;
    to.thoughts += sign * t.thoughts;
  };
  for (const auto& [model, t] : after) add(out[model], t, 1);
  for (const auto& [model, t] : before) add(out[model], t, -1);
  for (const auto& [model, d] : out)
    if (d.input < 0 || d.output < 0 || d.cache_read < 0 || d.cache_write_1h < 0 || d.cache_write_5m < 0 ||
        d.thoughts < 0)
      return std::nullopt;
  std::erase_if(out, [](const auto& item) { return item.second == TokenCounts{}; });
  return out;
}

void add_count(util::Json& object, const char* key, std::int64_t by) {
  if (by != 0) object[key] = count(object, key) + by;
}

}  // namespace

namespace detail {
double token_weight(std::int64_t input, std::int64_t output, std::int64_t cache_write, std::int64_t cache_read) {
  return double(input) + 5.0 * double(output) + 1.25 * double(cache_write) + 0.1 * double(cache_read);
}
}  // namespace detail

bool has_live_delta(const std::string& slug) { return slug == "claude"; }

ConversationTokens read_conversation_tokens(const Settings& settings, const std::string& slug,
                                            const UsageEntries& entries, util::Micros active_since,
                                            LogCache* cache) {
  ConversationTokens out;
  if (!has_live_delta(slug)) return out;
  for (const auto& entry : entries) {
    auto id = entry_id(entry);
    if (!id || !entry.is_object()) continue;
    if (auto last = util::get_string(entry, "lastActivity")) {
      auto at = util::parse_iso(*last);
      if (at && *at < active_since) continue;
    }
    try {
      ModelTokens sums;
      for (const Record& r : claude_records(settings, *id, cache)) {
        TokenCounts& t = sums[r.model];
        t.input += r.tokens.input;
        t.output += r.tokens.output;
        t.cache_read += r.tokens.cache_read;
        t.cache_write_1h += r.tokens.cache_write_1h;
        t.cache_write_5m += r.tokens.cache_write_5m;
        t.thoughts += r.tokens.thoughts;
      }
      out[*id] = std::move(sums);
    } catch (...) {
      // Unreadable now: this conversation shows its last answer.
    }
  }
  return out;
}

UsageEntries with_live_delta(const UsageEntries& entries, const ConversationTokens& before,
                             const ConversationTokens& after) {
  UsageEntries out = entries;
  for (auto& entry : out) {
    auto id = entry_id(entry);
    if (!id || !entry.is_object()) continue;
    auto b = before.find(*id), a = after.find(*id);
    if (b == before.end() || a == after.end()) continue;
    auto delta = gained(b->second, a->second);
    if (!delta || delta->empty()) continue;
    const double entry_weight = weight_of_entry(entry);
    const double entry_rate = entry_weight > 0 ? number(entry, "totalCost") / entry_weight : 0;
    util::Json* breakdowns = nullptr;
    if (auto it = entry.find("modelBreakdowns"); it != entry.end() && it->is_array()) breakdowns = &*it;
    double added_cost = 0;
    for (const auto& [model, d] : *delta) {
      util::Json* row = nullptr;
      if (breakdowns && !model.empty())
        for (auto& item : *breakdowns)
          if (item.is_object() && util::get_string(item, "modelName") == model) row = &item;
      double rate = entry_rate;
      if (row) {
        const double w = detail::token_weight(count(*row, "inputTokens"), count(*row, "outputTokens"),
                                              count(*row, "cacheCreationTokens"), count(*row, "cacheReadTokens"));
        if (w > 0) rate = number(*row, "cost") / w;
      } else if (breakdowns && !model.empty()) {
        breakdowns->push_back({{"modelName", model}, {"inputTokens", 0}, {"outputTokens", 0},
                               {"cacheCreationTokens", 0}, {"cacheReadTokens", 0}, {"cost", 0.0}});
        row = &breakdowns->back();
      }
      const double cost = weight_of(d) * rate;
      added_cost += cost;
      if (row) {
        add_count(*row, "inputTokens", d.input);
        add_count(*row, "outputTokens", d.output + d.thoughts);
        add_count(*row, "cacheCreationTokens", cache_write(d));
        add_count(*row, "cacheReadTokens", d.cache_read);
        (*row)["cost"] = number(*row, "cost") + cost;
      }
      if (!model.empty()) {
        auto used = entry.find("modelsUsed");
        if (used != entry.end() && used->is_array()) {
          bool listed = false;
          for (const auto& m : *used) listed = listed || (m.is_string() && m.get<std::string>() == model);
          if (!listed) used->push_back(model);
        }
      }
      add_count(entry, "inputTokens", d.input);
      add_count(entry, "outputTokens", d.output + d.thoughts);
      add_count(entry, "cacheCreationTokens", cache_write(d));
      add_count(entry, "cacheReadTokens", d.cache_read);
      add_count(entry, "totalTokens", d.input + d.output + d.thoughts + cache_write(d) + d.cache_read);
    }
    entry["totalCost"] = number(entry, "totalCost") + added_cost;
  }
  return out;
}

}  // namespace tavrolin::usage
