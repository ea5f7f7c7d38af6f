// Usage entries written as the tools' JSON objects in tests, parsed the way
// a tool's output is.
#pragma once

#include <string>
#include <vector>

#include "tavrolin/records/usage_entry.h"
#include "tavrolin/util/json.h"

namespace tavrolin::test {

// The entry of a JSON object (anything else gives an empty entry).
inline UsageEntry usage_entry(const util::Json& object) {
  return parse_usage_entry(object).value_or(UsageEntry{});
}

// The entry of a JSON text.
inline UsageEntry parsed_entry(const std::string& json_text) { return usage_entry(util::Json::parse(json_text)); }

// The entries of the objects among `objects`, as a tool's answer is read.
inline UsageEntries usage_entries(const std::vector<util::Json>& objects) {
  UsageEntries out;
  for (const util::Json& o : objects)
    if (auto e = parse_usage_entry(o)) out.push_back(std::move(*e));
  return out;
}

// A figure of an entry as a number (integers and reals alike); 0 for anything else.
inline double number_of(const Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return 0.0;
}
inline std::int64_t count_of(const Value& v) { return static_cast<std::int64_t>(number_of(v)); }

}  // namespace tavrolin::test
