// Names of the session-row columns that code outside the schema spells out:
// the usage figures that enrichment writes, live usage stands in for and
// reports read. Normalized usage records are keyed by the same names.
#pragma once

#include <string_view>

namespace tavrolin::records {

inline constexpr std::string_view ENRICHMENT_EXTERNAL_ID = "enrichment_external_id";
inline constexpr std::string_view TOKENS_INPUT = "tokens_input";
inline constexpr std::string_view TOKENS_OUTPUT = "tokens_output";
inline constexpr std::string_view TOKENS_CACHE_READ = "tokens_cache_read";
inline constexpr std::string_view TOKENS_CACHE_CREATION = "tokens_cache_creation";
inline constexpr std::string_view TOKENS_TOTAL = "tokens_total";
inline constexpr std::string_view COST_USD = "cost_usd";
inline constexpr std::string_view API_EQUIVALENT_USD = "api_equivalent_usd";
inline constexpr std::string_view MESSAGES = "messages";
inline constexpr std::string_view PREMIUM_REQUESTS = "premium_requests";
inline constexpr std::string_view MODELS = "models";
inline constexpr std::string_view ENRICHMENT_STATUS = "enrichment_status";
inline constexpr std::string_view ENRICHMENT_SOURCE = "enrichment_source";

}  // namespace tavrolin::records
