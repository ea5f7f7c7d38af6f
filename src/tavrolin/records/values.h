// The words the records are written in, shared by every subsystem without
// the store itself: one database value, a detached row, and the token figures
// of one reply or of many.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tavrolin/util/json.h"

namespace tavrolin::records {

// One SQLite value: null, integer, real or text.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

inline Value null_value() { return std::monostate{}; }
inline bool is_null(const Value& v) { return std::holds_alternative<std::monostate>(v); }
// A number as a real: integers and reals; nothing for null or text.
std::optional<double> real_value(const Value& v);
// null, a number or a string; JSON booleans become 0/1, other JSON becomes its text.
Value value_from_json(const util::Json& j);
util::Json value_to_json(const Value& v);

// A detached copy of one database row: (column, value) pairs in the table's
// column order, read by column name. A missing column reads as nothing, like null.
class Row {
 public:
  Row() = default;
  explicit Row(std::vector<std::pair<std::string, Value>> cols) : cols_(std::move(cols)) {}

  bool has(std::string_view column) const { return find(column) != nullptr; }
  const Value* find(std::string_view column) const;
  // Null or missing.
  bool is_null(std::string_view column) const;
  // Typed reads: nothing for null, missing or another type. get_real accepts
  // integers too; get_int accepts a real only when it is whole.
  std::optional<std::int64_t> get_int(std::string_view column) const;
  std::optional<double> get_real(std::string_view column) const;
  std::optional<std::string> get_text(std::string_view column) const;
  // The value, or null when the column is missing.
  Value get(std::string_view column) const;
  // Replaces the column's value, or appends the column.
  void set(std::string_view column, Value v);

  const std::vector<std::pair<std::string, Value>>& columns() const { return cols_; }
  // The row as a JSON object in column order (null, numbers, strings).
  util::OrderedJson to_json() const;

  friend bool operator==(const Row&, const Row&) = default;

 private:
  std::vector<std::pair<std::string, Value>> cols_;
};

using ColumnValues = std::vector<std::pair<std::string, Value>>;

// The kinds of tokens a tool reports for one reply, or their sums: the five
// kinds every tool has (cache writes in the two lifetimes Claude bills apart)
// and Gemini's thoughts, reported in its total only.
struct TokenCounts {
  std::int64_t input = 0;           // input not read from a cache
  std::int64_t output = 0;          // output (Gemini: without its thoughts)
  std::int64_t cache_read = 0;      // input read from a cache
  std::int64_t cache_write_1h = 0;  // cache writes with a one-hour lifetime
  std::int64_t cache_write_5m = 0;  // five-minute writes, and writes of unrecorded lifetime
  // Gemini's thought tokens: billed like output, but reported apart from it
  // (in the total only), so kept apart to slice into the reported classes.
  std::int64_t thoughts = 0;

  std::int64_t cache_write() const { return cache_write_1h + cache_write_5m; }
  std::int64_t total() const { return input + output + cache_read + cache_write() + thoughts; }
  TokenCounts& operator+=(const TokenCounts& o) {
    input += o.input;
    output += o.output;
    cache_read += o.cache_read;
    cache_write_1h += o.cache_write_1h;
    cache_write_5m += o.cache_write_5m;
    thoughts += o.thoughts;
    return *this;
  }
  TokenCounts& operator-=(const TokenCounts& o) {
    input -= o.input;
    output -= o.output;
    cache_read -= o.cache_read;
    cache_write_1h -= o.cache_write_1h;
    cache_write_5m -= o.cache_write_5m;
    thoughts -= o.thoughts;
    return *this;
  }
  friend TokenCounts operator+(TokenCounts a, const TokenCounts& b) { return a += b; }
  friend TokenCounts operator-(TokenCounts a, const TokenCounts& b) { return a -= b; }
  friend bool operator==(const TokenCounts&, const TokenCounts&) = default;
};

// The token figures a usage record reports, in the classes the usage tools
// report them (cache writes of both lifetimes together; Gemini's thoughts in
// the total only). Each has a session-row column, a CSV column and the usage
// tools' field name; TOKEN_FIGURES lists them in column order, and every
// record, document and file that carries the figures walks that list.
enum class TokenFigure : std::size_t { Input, Output, CacheRead, CacheCreation, Total };

struct TokenFigureNames {
  TokenFigure figure;
  std::string_view column;    // the session-row column, the key of every document
  std::string_view csv;       // the CSV column
  std::string_view reported;  // the usage tools' field ("inputTokens")
};

inline constexpr TokenFigureNames TOKEN_FIGURES[] = {
    {TokenFigure::Input, "tokens_input", "input_tokens", "inputTokens"},
    {TokenFigure::Output, "tokens_output", "output_tokens", "outputTokens"},
    {TokenFigure::CacheRead, "tokens_cache_read", "cache_read_tokens", "cacheReadTokens"},
    {TokenFigure::CacheCreation, "tokens_cache_creation", "cache_write_tokens", "cacheCreationTokens"},
    {TokenFigure::Total, "tokens_total", "total_tokens", "totalTokens"},
};
inline constexpr std::size_t TOKEN_FIGURE_COUNT = std::size(TOKEN_FIGURES);

// One value per token figure: a record's figures as it holds them (a count,
// an optional count, a value as the tool gave it).
template <typename T>
struct TokenFigures {
  std::array<T, TOKEN_FIGURE_COUNT> values{};

  T& operator[](TokenFigure f) { return values[static_cast<std::size_t>(f)]; }
  const T& operator[](TokenFigure f) const { return values[static_cast<std::size_t>(f)]; }
  T& total() { return (*this)[TokenFigure::Total]; }
  const T& total() const { return (*this)[TokenFigure::Total]; }

  // Calls f(names, value) for every figure, in column order.
  template <typename F>
  void each(F&& f) {
    for (const TokenFigureNames& n : TOKEN_FIGURES) f(n, (*this)[n.figure]);
  }
  template <typename F>
  void each(F&& f) const {
    for (const TokenFigureNames& n : TOKEN_FIGURES) f(n, (*this)[n.figure]);
  }

  // Figure by figure (counts only).
  TokenFigures& operator+=(const TokenFigures& o) {
    for (std::size_t i = 0; i < TOKEN_FIGURE_COUNT; ++i) values[i] += o.values[i];
    return *this;
  }

  friend bool operator==(const TokenFigures&, const TokenFigures&) = default;
};

// Figures that are there or not: a row's columns, null where unknown.
using OptionalTokenFigures = TokenFigures<std::optional<std::int64_t>>;

// Each figure of `from` through `f`.
template <typename To, typename From, typename F>
TokenFigures<To> map_figures(const TokenFigures<From>& from, F&& f) {
  TokenFigures<To> out;
  for (std::size_t i = 0; i < TOKEN_FIGURE_COUNT; ++i) out.values[i] = f(from.values[i]);
  return out;
}

}  // namespace tavrolin::records
