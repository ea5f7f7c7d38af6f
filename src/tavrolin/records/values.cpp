/*
 * Converts between JSON and the kinds of value a database column holds, and reads and edits a
 * detached row by column name. Row's readers all go through find, a linear scan that stops at the
 * first match, and add their own type check; set scans the same way before it appends.
 */
#include "tavrolin/records/values.h"

#include <cstdint>
#include <utility>

namespace tavrolin {

Value value_from_json(const util::Json& j) {
  if (j.is_null()) return null_value();
  if (j.is_boolean()) return std::int64_t{j.get<bool>() ? 1 : 0};
  // Tested before is_number_integer(), which is true for unsigned numbers as well. A value past
  // the int64 range, such as 9223372036854775808, becomes a real and may lose its low digits.
  if (j.is_number_unsigned()) {
    const auto u = j.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    return static_cast<double>(u);
  }
  if (j.is_number_integer()) return j.get<std::int64_t>();
  if (j.is_number_float()) return j.get<double>();
  if (j.is_string()) return j.get<std::string>();
  return util::dump_sorted(j);
}

// Not an exact inverse of value_from_json: true comes back as 1, and an array or object as a
// string holding its text.
util::Json value_to_json(const Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return nullptr;
}

// The pointer leads into the row's own storage; a later set that appends a column can invalidate
// it.
const Value* Row::find(std::string_view column) const {
  for (const auto& [name, value] : cols_)
    if (name == column) return &value;
  return nullptr;
}

bool Row::is_null(std::string_view column) const {
  const Value* v = find(column);
  return v == nullptr || tavrolin::is_null(*v);
}

std::optional<std::int64_t> Row::get_int(std::string_view column) const {
  const Value* v = find(column);
  if (!v) return std::nullopt;
  if (const auto* i = std::get_if<std::int64_t>(v)) return *i;
  if (const auto* d = std::get_if<double>(v)) {
    if (*d == static_cast<double>(static_cast<std::int64_t>(*d)) && *d >= -9.2e18 && *d <= 9.2e18)
      return static_cast<std::int64_t>(*d);
  }
  return std::nullopt;
}

std::optional<double> real_value(const Value& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  return std::nullopt;
}

std::optional<double> Row::get_real(std::string_view column) const {
  const Value* v = find(column);
  return v ? real_value(*v) : std::nullopt;
}

std::optional<std::string> Row::get_text(std::string_view column) const {
  const Value* v = find(column);
  if (!v) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(v)) return *s;
  return std::nullopt;
}

Value Row::get(std::string_view column) const {
  const Value* v = find(column);
  return v ? *v : null_value();
}

// A replaced value keeps its column's place, which matters because to_json and row equality both
// follow column order.
void Row::set(std::string_view column, Value v) {
  for (auto& [name, value] : cols_) {
    if (name == column) {
      value = std::move(v);
      return;
    }
  }
  cols_.emplace_back(std::string(column), std::move(v));
}

util::OrderedJson Row::to_json() const {
  util::OrderedJson out = util::OrderedJson::object();
  for (const auto& [name, value] : cols_) out[name] = util::OrderedJson(value_to_json(value));
  return out;
}

}  // namespace tavrolin
