// The sessions table, declared once: every column with its SQL declaration,
// the step that added it to older databases, the field of the typed row that
// holds it, and who writes and carries it. The schema, the upgrade of an older
// database, the columns enrichment may write and blanks, the typed row, the
// upload record and the figures a browser report may carry all come from
// SESSION_COLUMNS; a new column is one line here (and its field in SessionRow).
//
// Below the table: the names of the columns that code outside the schema
// spells out (the usage figures enrichment writes, live usage stands in for
// and reports read; normalized usage records are keyed by the same names).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tavrolin/records/session_row.h"
#include "tavrolin/records/values.h"

namespace tavrolin::records {

inline constexpr std::string_view ENRICHMENT_EXTERNAL_ID = "enrichment_external_id";
inline constexpr std::string_view TOKENS_INPUT = TOKEN_FIGURES[0].column;
inline constexpr std::string_view TOKENS_OUTPUT = TOKEN_FIGURES[1].column;
inline constexpr std::string_view TOKENS_CACHE_READ = TOKEN_FIGURES[2].column;
inline constexpr std::string_view TOKENS_CACHE_CREATION = TOKEN_FIGURES[3].column;
inline constexpr std::string_view TOKENS_TOTAL = TOKEN_FIGURES[4].column;
inline constexpr std::string_view COST_USD = "cost_usd";
inline constexpr std::string_view API_EQUIVALENT_USD = "api_equivalent_usd";
inline constexpr std::string_view MESSAGES = "messages";
inline constexpr std::string_view PREMIUM_REQUESTS = "premium_requests";
inline constexpr std::string_view MODELS = "models";
inline constexpr std::string_view ENRICHMENT_STATUS = "enrichment_status";
inline constexpr std::string_view ENRICHMENT_SOURCE = "enrichment_source";

// Who writes a column and where it travels (bits of SessionColumn::roles).
namespace column {
inline constexpr unsigned DETECTED = 1;   // set when detection opens or closes a session
inline constexpr unsigned ENRICHED = 2;   // enrichment may write it (update_enrichment's allowed set)
inline constexpr unsigned USAGE = 4;      // a usage figure: blanked when enrichment lets a conversation go
inline constexpr unsigned UPLOADED = 8;   // in every upload record, in table order
inline constexpr unsigned BROWSER = 16;   // a figure a browser report may carry
inline constexpr unsigned FIGURE = ENRICHED | USAGE | UPLOADED | BROWSER;  // a usage figure of every kind above
}  // namespace column

// Where a column lands in the typed row. An exact integer takes only an
// integer value; a count takes a real by its integer part (count_value).
struct ExactField {
  std::optional<std::int64_t> SessionRow::*field;
};
struct CountField {
  std::optional<std::int64_t> SessionRow::*field;
};
using SessionField = std::variant<ExactField, CountField, std::optional<double> SessionRow::*,
                                  std::optional<std::string> SessionRow::*, TokenFigure>;

struct SessionColumn {
  std::string_view name;
  std::string_view declaration;  // type and constraints, as the table is created
  int added;                     // 0: in the first schema; n: the n-th column added to an older database
  SessionField field;
  unsigned roles;
};

// In the table's column order.
inline constexpr SessionColumn SESSION_COLUMNS[] = {
    // name                   declaration                                added  field                                 roles
    {"id",                    "INTEGER PRIMARY KEY AUTOINCREMENT",          0, ExactField{&SessionRow::id},              0},
    {"tool",                  "TEXT NOT NULL",                              0, &SessionRow::tool,                        column::DETECTED | column::UPLOADED},
    {"source",                "TEXT NOT NULL",                              0, &SessionRow::source,                      column::DETECTED | column::UPLOADED},
    {"pid",                   "INTEGER NOT NULL",                           0, ExactField{&SessionRow::pid},             column::DETECTED},
    {"external_id",           "TEXT",                                       2, &SessionRow::external_id,                 column::DETECTED | column::UPLOADED},
    {"repo",                  "TEXT",                                       0, &SessionRow::repo,                        column::DETECTED | column::ENRICHED | column::UPLOADED},
    {"terminal",              "TEXT",                                       0, &SessionRow::terminal,                    column::DETECTED | column::UPLOADED},
    {"command",               "TEXT",                                       0, &SessionRow::command,                     column::DETECTED | column::UPLOADED},
    {"tier",                  "TEXT",                                       1, &SessionRow::tier,                        column::DETECTED | column::ENRICHED | column::UPLOADED},
    {"started_at",            "TEXT NOT NULL",                              0, &SessionRow::started_at,                  column::DETECTED | column::UPLOADED},
    {"ended_at",              "TEXT",                                       0, &SessionRow::ended_at,                    column::DETECTED | column::UPLOADED},
    {"duration_seconds",      "REAL",                                       0, &SessionRow::duration_seconds,            column::DETECTED | column::UPLOADED},
    {TOKENS_INPUT,            "INTEGER",                                    0, TokenFigure::Input,                      column::FIGURE},
    {TOKENS_OUTPUT,           "INTEGER",                                    0, TokenFigure::Output,                     column::FIGURE},
    {TOKENS_CACHE_READ,       "INTEGER",                                    0, TokenFigure::CacheRead,                  column::FIGURE},
    {TOKENS_CACHE_CREATION,   "INTEGER",                                    0, TokenFigure::CacheCreation,              column::FIGURE},
    {TOKENS_TOTAL,            "INTEGER",                                    0, TokenFigure::Total,                      column::FIGURE},
    {COST_USD,                "REAL",                                       0, &SessionRow::cost_usd,                    column::FIGURE},
    {MESSAGES,                "INTEGER",                                    3, CountField{&SessionRow::messages},        column::FIGURE},
    {API_EQUIVALENT_USD,      "REAL",                                       4, &SessionRow::api_equivalent_usd,          column::ENRICHED | column::UPLOADED | column::BROWSER},
    {MODELS,                  "TEXT",                                       0, &SessionRow::models,                      column::FIGURE},
    {ENRICHMENT_STATUS,       "TEXT NOT NULL DEFAULT 'pending'",            0, &SessionRow::enrichment_status,           column::ENRICHED | column::UPLOADED},
    {ENRICHMENT_SOURCE,       "TEXT",                                       0, &SessionRow::enrichment_source,           column::ENRICHED | column::UPLOADED},
    {ENRICHMENT_EXTERNAL_ID,  "TEXT",                                       5, &SessionRow::enrichment_external_id,      column::ENRICHED | column::USAGE | column::UPLOADED},
    {"enriched_at",           "TEXT",                                       0, &SessionRow::enriched_at,                 column::ENRICHED | column::UPLOADED},
    {PREMIUM_REQUESTS,        "REAL",                                       6, &SessionRow::premium_requests,            column::ENRICHED | column::USAGE},
};

// The names of the columns with every bit of `roles`, in table order.
template <unsigned Roles>
constexpr auto session_columns_with() {
  constexpr std::size_t n = [] {
    std::size_t k = 0;
    for (const SessionColumn& c : SESSION_COLUMNS) k += (c.roles & Roles) == Roles;
    return k;
  }();
  std::array<std::string_view, n> out{};
  std::size_t i = 0;
  for (const SessionColumn& c : SESSION_COLUMNS)
    if ((c.roles & Roles) == Roles) out[i++] = c.name;
  return out;
}

// The columns enrichment may write.
inline constexpr auto ENRICHMENT_COLUMNS = session_columns_with<column::ENRICHED>();
// The usage figures enrichment blanks when it lets a conversation go.
inline constexpr auto BLANK_USAGE = session_columns_with<column::USAGE>();
// The session-row columns of every upload record, in order, after agent_session_id.
inline constexpr auto UPLOAD_FIELDS = session_columns_with<column::UPLOADED>();
// The usage figures a browser report may carry, under the session row's column names.
inline constexpr auto BROWSER_USAGE_KEYS = session_columns_with<column::BROWSER>();

// The CREATE TABLE statement of the sessions table.
std::string sessions_table_sql();

// The column's value in `row` as a database value (null when absent).
Value session_field_value(const SessionRow& row, const SessionColumn& column);

}  // namespace tavrolin::records
