#include "tavrolin/records/session_row.h"

#include <cmath>

#include "tavrolin/records/store_columns.h"

namespace tavrolin::records {

std::optional<std::int64_t> count_value(const Value& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) {
    if (std::isfinite(*d) && std::fabs(*d) < 9.2e18) return static_cast<std::int64_t>(*d);
  }
  return std::nullopt;
}

SessionRow read_session_row(const Row& row) {
  auto integer = [&](std::string_view column) -> std::optional<std::int64_t> {
    const Value* v = row.find(column);
    if (const auto* i = v ? std::get_if<std::int64_t>(v) : nullptr) return *i;
    return std::nullopt;
  };
  auto count = [&](std::string_view column) -> std::optional<std::int64_t> {
    const Value* v = row.find(column);
    return v ? count_value(*v) : std::nullopt;
  };
  SessionRow s;
  s.id = integer("id");
  s.tool = row.get_text("tool");
  s.source = row.get_text("source");
  s.pid = integer("pid");
  s.external_id = row.get_text("external_id");
  s.repo = row.get_text("repo");
  s.terminal = row.get_text("terminal");
  s.command = row.get_text("command");
  s.tier = row.get_text("tier");
  s.started_at = row.get_text("started_at");
  s.ended_at = row.get_text("ended_at");
  s.duration_seconds = row.get_real("duration_seconds");
  s.tokens_input = count(TOKENS_INPUT);
  s.tokens_output = count(TOKENS_OUTPUT);
  s.tokens_cache_read = count(TOKENS_CACHE_READ);
  s.tokens_cache_creation = count(TOKENS_CACHE_CREATION);
  s.tokens_total = count(TOKENS_TOTAL);
  s.cost_usd = row.get_real(COST_USD);
  s.messages = count(MESSAGES);
  s.api_equivalent_usd = row.get_real(API_EQUIVALENT_USD);
  s.premium_requests = row.get_real(PREMIUM_REQUESTS);
  s.models = row.get_text(MODELS);
  s.enrichment_status = row.get_text(ENRICHMENT_STATUS);
  s.enrichment_source = row.get_text(ENRICHMENT_SOURCE);
  s.enrichment_external_id = row.get_text(ENRICHMENT_EXTERNAL_ID);
  s.enriched_at = row.get_text("enriched_at");
  return s;
}

std::vector<SessionRow> read_session_rows(const std::vector<Row>& rows) {
  std::vector<SessionRow> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(read_session_row(r));
  return out;
}

}  // namespace tavrolin::records
