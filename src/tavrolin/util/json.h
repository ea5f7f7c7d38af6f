// JSON values and the program's fixed JSON text forms.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrolin::util {

using Json = nlohmann::json;                // object keys sorted
using OrderedJson = nlohmann::ordered_json;  // object keys in insertion order

// Parses JSON text; nothing on any error, on nesting deeper than `max_depth`,
// on a raw NUL byte anywhere or on text that is not valid UTF-8. Never throws.
std::optional<Json> parse_json(std::string_view text, std::size_t max_depth = 64);
std::optional<OrderedJson> parse_ordered_json(std::string_view text, std::size_t max_depth = 64);

// Sorted keys at every level, ", " between items and ": " after keys,
// everything outside ASCII as \uXXXX (surrogate pairs beyond the BMP).
// Invalid UTF-8 in strings is written as U+FFFD. Never throws.
std::string dump_sorted(const Json& value);

// Compact ASCII-escaped JSON in the value's own key order. Never throws.
std::string dump_ascii(const OrderedJson& value);
std::string dump_ascii(const Json& value);

// Typed reads that never throw: nothing when the key is missing or of another type.
std::optional<std::string> get_string(const Json& obj, std::string_view key);
std::optional<std::int64_t> get_int(const Json& obj, std::string_view key);   // integers only
std::optional<double> get_number(const Json& obj, std::string_view key);      // any number
const Json* get_object(const Json& obj, std::string_view key);
const Json* get_array(const Json& obj, std::string_view key);

}  // namespace tavrolin::util
