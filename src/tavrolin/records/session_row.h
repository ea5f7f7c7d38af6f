// One session row, typed: read once from the Store's row and carried through
// enrichment and reporting as it is.
//
// Each field is the column's value when it has the column's kind, and nothing
// when the column is null, missing or of another kind (a hand-edited database
// costs only the fields it spoilt). Token and message counts take a real
// value by its integer part, as a row written by another program may hold one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavrolin/records/values.h"

namespace tavrolin::records {

struct SessionRow {
  std::optional<std::int64_t> id;
  std::optional<std::string> tool;
  std::optional<std::string> source;
  std::optional<std::int64_t> pid;
  std::optional<std::string> external_id;
  std::optional<std::string> repo;
  std::optional<std::string> terminal;
  std::optional<std::string> command;
  std::optional<std::string> tier;
  std::optional<std::string> started_at;
  std::optional<std::string> ended_at;  // nothing while the session runs
  std::optional<double> duration_seconds;
  OptionalTokenFigures tokens;
  std::optional<double> cost_usd;
  std::optional<std::int64_t> messages;
  std::optional<double> api_equivalent_usd;
  std::optional<double> premium_requests;
  std::optional<std::string> models;
  std::optional<std::string> enrichment_status;
  std::optional<std::string> enrichment_source;
  std::optional<std::string> enrichment_external_id;
  std::optional<std::string> enriched_at;

  bool is_open() const { return !ended_at; }

  friend bool operator==(const SessionRow&, const SessionRow&) = default;
};

// The typed form of a sessions-table row, column by column as the table
// (records/store_columns.h) places them.
SessionRow read_session_row(const Row& row);
std::vector<SessionRow> read_session_rows(const std::vector<Row>& rows);

// A count column's value: an integer as it is, a finite real by its integer
// part; nothing for any other value.
std::optional<std::int64_t> count_value(const Value& value);

}  // namespace tavrolin::records
