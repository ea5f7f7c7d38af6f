// Live figures between two runs of a usage tool: what the agent's own log
// reader finds in a conversation since the last answer, added to it.
//
// This is the one place of the answer service that reads the fields of usage
// entries ("sessionId", "lastActivity", the token and cost fields and
// "modelBreakdowns" as ccusage writes them for Claude and Codex).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "tavrolin/logs/log_readers.h"
#include "tavrolin/records/config.h"
#include "tavrolin/records/price_table.h"
#include "tavrolin/records/usage_entry.h"
#include "tavrolin/util/time.h"

namespace tavrolin::usage_tools {

// Token sums by model of one conversation, and of each conversation by id.
using ModelTokens = std::map<std::string, records::TokenCounts>;
using ConversationTokens = std::map<std::string, ModelTokens>;

// Whether the agent's reader counts a slug's conversations as its tool does.
bool has_live_delta(const std::string& slug);

// The sums of the conversations of `entries` last active at or after
// `active_since` (an entry without a readable last activity counts), read by
// the agent's reader of `slug`; a conversation that cannot be read is left
// out. Nothing for a slug without has_live_delta. Never throws.
ConversationTokens read_conversation_tokens(const records::Settings& settings, const std::string& slug,
                                            const records::UsageEntries& entries, util::Micros active_since,
                                            logs::LogCache* cache);

// The prices per token learned for a model, when known (learned_prices.h).
using PriceOf = std::function<std::optional<records::KindPrices>(const std::string& model)>;

// Copies of `entries` with what each conversation gained from `before` to
// `after` added: tokens exactly (a reply streamed in growing copies counts
// once, at its last copy, as the reader counts it), cost at the model's
// learned prices per kind where `price_of` knows them, else at the
// conversation's cost per token weight for that model (its whole cost per
// weight for a model new to it). A conversation missing from either, or whose
// sums went down (a log rewritten), is left as it was.
records::UsageEntries with_live_delta(const records::UsageEntries& entries, const ConversationTokens& before,
                             const ConversationTokens& after, const PriceOf& price_of = {});

// The models that gained tokens from `before` to `after`, in the
// conversations of both.
std::set<std::string> models_gained(const ConversationTokens& before, const ConversationTokens& after);

namespace detail {
// Tokens weighted by their price relative to input (output 5, cache writes
// 1.25, cache reads 0.1): the measure a known cost is spread over.
double token_weight(std::int64_t input, std::int64_t output, std::int64_t cache_write, std::int64_t cache_read);
}  // namespace detail

}  // namespace tavrolin::usage_tools
