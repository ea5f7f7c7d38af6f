/*
 * Converts between the Store's untyped rows and SessionRow by walking SESSION_COLUMNS. Each entry
 * there gives a column's name, its SQL declaration and a variant that points at the member it
 * fills, and std::visit picks the conversion from that variant's type. The CREATE TABLE text comes
 * from the same list, so reading, writing back and the schema stay in step.
 */
#include "tavrolin/records/session_row.h"

#include <cmath>
#include <type_traits>
#include <variant>

#include "tavrolin/records/store_columns.h"

namespace tavrolin::records {

std::optional<std::int64_t> count_value(const Value& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) {
    // The cast drops the fraction toward zero: 12.9 gives 12. The bound lies just below 2^63
    // (about 9.223e18), since casting a double outside the integer's range is undefined.
    if (std::isfinite(*d) && std::fabs(*d) < 9.2e18) return static_cast<std::int64_t>(*d);
  }
  return std::nullopt;
}

SessionRow read_session_row(const Row& row) {
  SessionRow s;
  for (const SessionColumn& c : SESSION_COLUMNS) {
    const Value* v = row.find(c.name);
    if (!v) continue;
    std::visit(
        [&](const auto& field) {
          using F = std::decay_t<decltype(field)>;
          // An ExactField accepts a stored integer alone: a real 12.0 leaves it empty, where a
          // CountField would take 12.
          if constexpr (std::is_same_v<F, ExactField>) {
            if (const auto* i = std::get_if<std::int64_t>(v)) s.*field.field = *i;
          } else if constexpr (std::is_same_v<F, CountField>) {
            s.*field.field = count_value(*v);
          } else if constexpr (std::is_same_v<F, TokenFigure>) {
            s.tokens[field] = count_value(*v);
          } else if constexpr (std::is_same_v<F, std::optional<double> SessionRow::*>) {
            s.*field = real_value(*v);
          } else {
            // Every other member type lands here and is filled from text, so a new kind of field
            // needs its own branch above.
            if (const auto* t = std::get_if<std::string>(v)) s.*field = *t;
          }
        },
        c.field);
  }
  return s;
}

Value session_field_value(const SessionRow& row, const SessionColumn& column) {
  return std::visit(
      [&](const auto& field) -> Value {
        using F = std::decay_t<decltype(field)>;
        // Turns an empty optional into SQL null, the reverse of the reading above.
        auto value = [](const auto& opt) -> Value { return opt ? Value(*opt) : null_value(); };
        if constexpr (std::is_same_v<F, ExactField> || std::is_same_v<F, CountField>)
          return value(row.*field.field);
        else if constexpr (std::is_same_v<F, TokenFigure>)
          return value(row.tokens[field]);
        else
          return value(row.*field);
      },
      column.field);
}

std::string sessions_table_sql() {
  std::string sql = "\nCREATE TABLE IF NOT EXISTS sessions (\n";
  bool first = true;
  for (const SessionColumn& c : SESSION_COLUMNS) {
    if (!first) sql += ",\n";
    first = false;
    sql += "    ";
    sql += c.name;
    sql += ' ';
    sql += c.declaration;
  }
  sql += "\n)";
  return sql;
}

std::vector<SessionRow> read_session_rows(const std::vector<Row>& rows) {
  std::vector<SessionRow> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(read_session_row(r));
  return out;
}

}  // namespace tavrolin::records
