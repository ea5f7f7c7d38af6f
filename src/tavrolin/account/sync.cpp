#include "tavrolin/account/sync.h"

#include <cmath>
#include <set>

#include "platform/local_time.h"
#include "tavrolin/records/store.h"
#include "tavrolin/records/store_columns.h"
#include "tavrolin/reporting/conversations.h"
#include "tavrolin/reporting/run_fetcher.h"
#include "tavrolin/reporting/store_rows.h"
#include "tavrolin/util/digest.h"
#include "tavrolin/util/time.h"

namespace tavrolin::account {

using records::SessionRow;
using util::Json;
using util::OrderedJson;

namespace {

// An absent value becomes an explicit JSON null, so a record keeps its full set of keys whichever
// columns are filled.
template <typename T>
OrderedJson or_null(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

OrderedJson from(const records::Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* t = std::get_if<std::string>(&v)) return *t;
  return nullptr;
}

// Empty text counts as absent, which keeps fold_live() from overwriting a stored value with it.
bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

platform::HttpPost upload_post(const AccountLink& link, const std::string& token, const std::vector<OrderedJson>& sessions,
                               double timeout) {
  OrderedJson body = OrderedJson::object();
  // Made an array before the loop so that an empty list goes out as [] and not as null;
  // device_token_accepted() posts such a list.
  body["sessions"] = OrderedJson::array();
  for (const OrderedJson& r : sessions) body["sessions"].push_back(r);
  platform::HttpPost post;
  post.url = link.settings.api_base_url + "/v1/sessions";
  post.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
  post.body = util::dump_ascii(body);
  post.timeout_seconds = timeout;
  return post;
}

}  // namespace

namespace detail {

OrderedJson session_record(const SessionRow& row) {
  if (!row.id) throw std::runtime_error("a session row without an id");
  OrderedJson record = OrderedJson::object();
  record["agent_session_id"] = *row.id;
  for (const records::SessionColumn& c : records::SESSION_COLUMNS)
    if (c.roles & records::column::UPLOADED) record[std::string(c.name)] = from(records::session_field_value(row, c));
  return record;
}

OrderedJson conversation_record(const reporting::ReportRow& r) {
  const std::string conv = r.conversation_id.value_or("");
  const bool desktop = r.tool.size() >= 7 && r.tool.compare(r.tool.size() - 7, 7, "Desktop") == 0;
  OrderedJson record = OrderedJson::object();
  record["agent_session_id"] = agent_session_id(conv);
  record["tool"] = r.tool;
  record["source"] = desktop ? "desktop" : "cli";
  record["external_id"] = or_null(r.conversation_id);
  record["repo"] = or_null(r.repo);
  record["terminal"] = or_null(r.terminal);
  record["command"] = or_null(r.command);
  record["tier"] = or_null(r.tier);
  record["started_at"] = or_null(r.started_at);
  record["ended_at"] = or_null(r.ended_at);
  record["duration_seconds"] = or_null(r.duration_seconds);
  r.tokens.each([&](const records::TokenFigureNames& n, const auto& v) { record[std::string(n.column)] = or_null(v); });
  record["cost_usd"] = or_null(r.cost_usd);
  record["messages"] = nullptr;
  record["api_equivalent_usd"] = nullptr;
  record["models"] = or_null(r.model);
  record["enrichment_status"] = r.status;
  record["enrichment_source"] = "conversation";
  record["enrichment_external_id"] = or_null(r.conversation_id);
  record["enriched_at"] = nullptr;
  return record;
}

void blank_usage(OrderedJson& record) {
  // Every usage figure the record carries.
  for (const records::SessionColumn& c : records::SESSION_COLUMNS)
    if ((c.roles & records::column::UPLOADED) && (c.roles & (records::column::USAGE | records::column::BROWSER))) record[std::string(c.name)] = nullptr;
  record[std::string(records::ENRICHMENT_STATUS)] = "superseded";
}

void fold_live(OrderedJson& record, const figures::NormalizedUsage& live) {
  // The total always (null while the logs show none yet); the other figures where known.
  live.tokens.each([&](const records::TokenFigureNames& n, const records::Value& v) {
    if (n.figure == records::TokenFigure::Total || !records::is_null(v)) record[std::string(n.column)] = from(v);
  });
  if (!records::is_null(live.cost_usd)) record[std::string(records::COST_USD)] = from(live.cost_usd);
  if (present(live.models)) record[std::string(records::MODELS)] = *live.models;
  if (present(live.repo)) record["repo"] = *live.repo;
  if (present(live.conversation_id)) record[std::string(records::ENRICHMENT_EXTERNAL_ID)] = *live.conversation_id;
  record[std::string(records::ENRICHMENT_STATUS)] = "live";
}

}  // namespace detail

bool is_enabled(const AccountLink& link) {
  return !link.settings.api_base_url.empty() && link.credentials && link.credentials->is_paired();
}

std::int64_t agent_session_id(std::string_view conversation_id) {
  // Seven bytes give at most 56 bits, so the shifts never reach the sign bit and the negation
  // cannot overflow. A digest of five zero bytes followed by 01 02 would read as 258 and return
  // -258. Another digest length or byte order would give known conversations new ids, and the API
  // would keep them beside the old records.
  const std::vector<std::uint8_t> digest = util::blake2b(conversation_id, 7);
  std::int64_t value = 0;
  for (std::uint8_t b : digest) value = (value << 8) | b;
  return -value;
}

std::vector<OrderedJson> collect_pending(const reporting::ReportContext& outer, records::Store& store, std::int64_t lookback_days) {
  std::vector<OrderedJson> records;
  if (lookback_days <= 0) return records;
  // The live overlay and the conversations often ask the same query.
  reporting::RunFetcher fetcher(outer.fetcher);
  reporting::ReportContext ctx{outer.settings, fetcher, outer.detectors, outer.now, outer.log_cache,
                       outer.find_chains_in_logs};
  const std::vector<SessionRow> open_rows = reporting::store_open_sessions(store);
  const std::string today = platform::local_date(ctx.now);
  for (std::int64_t offset = lookback_days - 1; offset >= 0; --offset) {
    auto day_opt = util::add_days(today, -static_cast<int>(offset));
    if (!day_opt) continue;
    const std::string day = *day_opt;
    auto [rows, hidden] = reporting::get_sessions_for_date(store, day, reporting::Noise::Include);
    reporting::LiveOverlay overlay;
    bool any_open = false;
    for (const SessionRow& r : rows)
      if (r.is_open()) any_open = true;
    if (any_open) {
      try {
        overlay = reporting::compute_live_overlay(ctx, rows);
      } catch (const std::exception&) {
        overlay.clear();  // a usage tool failed: the day goes up without live figures
      }
    }
    std::vector<reporting::ReportRow> conversations;
    std::set<std::string> replaced;
    try {
      std::tie(conversations, replaced) = reporting::conversation_rows(ctx, rows, day, &open_rows);
    } catch (const std::exception&) {
      // A usage tool or a log failed: the day goes up with its process rows.
      conversations.clear();
      replaced.clear();
    }
    for (const SessionRow& row : rows) {
      OrderedJson record = detail::session_record(row);
      if (row.tool && replaced.count(*row.tool)) {
        detail::blank_usage(record);
      } else if (auto it = overlay.find(record["agent_session_id"].get<std::int64_t>()); it != overlay.end()) {
        detail::fold_live(record, it->second);
      }
      records.push_back(std::move(record));
    }
    for (const reporting::ReportRow& c : conversations) records.push_back(detail::conversation_record(c));
  }
  return records;
}

std::int64_t upload(const AccountLink& link, const std::vector<OrderedJson>& sessions, double timeout) {
  if (link.settings.api_base_url.empty()) throw SyncDisabled(NO_API_MESSAGE);
  std::optional<std::string> token = link.credentials ? link.credentials->load() : std::nullopt;
  if (!token || token->empty()) throw SyncDisabled(NOT_PAIRED_MESSAGE);
  // Comes after the token check, so an unpaired machine is reported even when there is nothing to
  // send. An empty list makes no request.
  if (sessions.empty()) return 0;
  if (!link.http) throw UploadFailed("no HTTP client");
  platform::HttpAnswer answer;
  try {
    answer = link.http->post(upload_post(link, *token, sessions, timeout));
  } catch (const std::exception& e) {
    throw UploadFailed(e.what());
  }
  // Only this status drops the credentials; later passes then stop at the token check until the
  // machine is paired again. Other failures keep the token, and the next pass sends the window
  // again.
  if (answer.status == 401) {
    link.credentials->clear();
    throw TokenRejected(TOKEN_REJECTED_MESSAGE);
  }
  if (answer.status < 200 || answer.status > 299) throw UploadFailed("HTTP status " + std::to_string(answer.status));
  auto doc = util::parse_json(answer.body);
  if (!doc || !doc->is_object()) throw UploadFailed("the answer is not a JSON object");
  auto written = doc->find("written");
  // An answer without the count is a success that reports 0; a count of null or text is a failure.
  if (written == doc->end()) return 0;
  if (written->is_number_integer()) return written->get<std::int64_t>();
  // Accepts a count written as 3.0 and cuts off a fraction, so 2.7 gives 2. The bound lies below
  // the 64-bit limit of about 9.22e18, since converting a double beyond that limit is undefined.
  if (written->is_number_float() && std::isfinite(written->get<double>()) && std::fabs(written->get<double>()) < 9e18)
    return static_cast<std::int64_t>(written->get<double>());
  throw UploadFailed("the answer's written count is not a number");
}

std::int64_t sync_once(const AccountLink& link, const reporting::ReportContext& ctx, records::Store& store) {
  return upload(link, collect_pending(ctx, store, link.settings.sync_lookback_days));
}

std::optional<bool> device_token_accepted(const AccountLink& link, double timeout) {
  if (link.settings.api_base_url.empty() || !link.credentials || !link.http) return std::nullopt;
  std::optional<std::string> token = link.credentials->load();
  if (!token || token->empty()) return std::nullopt;
  try {
    const platform::HttpAnswer answer = link.http->post(upload_post(link, *token, {}, timeout));
    if (answer.status >= 200 && answer.status <= 299) return true;
    if (answer.status == 401) return false;
  } catch (const std::exception&) {
    // The account service cannot be reached: unknown.
  }
  return std::nullopt;
}

}  // namespace tavrolin::account
