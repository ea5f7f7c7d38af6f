/*
 * Turns one JSON object of a usage tool's output into a UsageEntry, looking fields up by name and
 * accepting each typed one only in its own type. parse_usage_entry drives the rest: the id goes
 * through parse_entry_id, and the token figures are read twice, once as database values and once
 * as doubles through parse_reported_counts, which also reads each breakdown item. A text or
 * numeric field of the wrong type is left empty and does not reject the entry.
 */
#include "tavrolin/records/usage_entry.h"

namespace tavrolin::records {

namespace {

// The pointer leads into `object` and is good only while that lives unchanged. A field present as
// null gives a pointer to a JSON null, not nullptr; the "totalCost" rule in parse_usage_entry
// depends on that difference.
const util::Json* find(const util::Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text(const util::Json& object, std::string_view key) {
  const util::Json* v = find(object, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::optional<double> number(const util::Json* v) {
  if (v && v->is_number()) return v->get<double>();
  return std::nullopt;
}

Value value(const util::Json& object, std::string_view key) {
  const util::Json* v = find(object, key);
  return v ? value_from_json(*v) : null_value();
}

bool non_empty_text(const util::Json* v) { return v && v->is_string() && !v->get_ref<const std::string&>().empty(); }

// A present "modelsUsed" ends the search even when it yields no names, while "models" and
// "modelBreakdowns" count only in their proper type. parse_reported_counts differs: there a
// "modelsUsed" that is not an array falls through to the breakdowns.
std::vector<std::string> model_names_of(const util::Json& object) {
  std::vector<std::string> names;
  if (const util::Json* used = find(object, "modelsUsed")) {
    if (used->is_array())
      for (const util::Json& m : *used)
        if (m.is_string()) names.push_back(m.get<std::string>());
    return names;
  }
  if (const util::Json* models = find(object, "models"); models && models->is_object()) {
    for (auto m = models->begin(); m != models->end(); ++m) names.push_back(m.key());
    return names;
  }
  if (const util::Json* items = find(object, "modelBreakdowns"); items && items->is_array()) {
    for (const util::Json& item : *items)
      if (item.is_object() && non_empty_text(find(item, "modelName")))
        names.push_back(item["modelName"].get<std::string>());
  }
  return names;
}

}  // namespace

std::optional<std::string> parse_entry_id(const util::Json& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    return s;
  }
  if (v.is_number_integer()) {
    // is_number_integer() holds for unsigned numbers too, so they are taken first: read as int64,
    // an id above INT64_MAX would not keep its value.
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u == 0) return std::nullopt;
      return std::to_string(u);
    }
    auto i = v.get<std::int64_t>();
    if (i == 0) return std::nullopt;
    return std::to_string(i);
  }
  if (v.is_number_float()) {
    if (v.get<double>() == 0.0) return std::nullopt;
    return util::dump_ascii(v);
  }
  if (v.is_boolean()) {
    if (!v.get<bool>()) return std::nullopt;
    return std::string("true");
  }
  return std::nullopt;  // null, arrays and objects carry no id
}

ReportedCounts parse_reported_counts(const util::Json& object) {
  ReportedCounts c;
  if (!object.is_object()) return c;
  for (const TokenFigureNames& n : TOKEN_FIGURES) c.tokens[n.figure] = number(find(object, n.reported));
  // A text "modelName" settles the choice even when it is empty, and the lists are then not read.
  if (auto name = text(object, "modelName")) {
    c.price_names.push_back(*name);
  } else if (const util::Json* used = find(object, "modelsUsed"); used && used->is_array()) {
    for (const auto& m : *used)
      if (m.is_string()) c.price_names.push_back(m.get<std::string>());
  } else if (const util::Json* items = find(object, "modelBreakdowns"); items && items->is_array()) {
    for (const auto& item : *items)
      if (item.is_object())
        if (auto name = text(item, "modelName")) c.price_names.push_back(*name);
  }
  return c;
}

std::optional<UsageEntry> parse_usage_entry(const util::Json& object) {
  if (!object.is_object()) return std::nullopt;
  UsageEntry e;
  if (const util::Json* id = find(object, "sessionId")) e.id = parse_entry_id(*id);
  e.first_activity = text(object, "firstActivity");
  e.last_activity = text(object, "lastActivity");
  e.project_path = text(object, "projectPath");
  for (const TokenFigureNames& n : TOKEN_FIGURES) e.tokens[n.figure] = value(object, n.reported);
  const util::Json* total_cost = find(object, "totalCost");
  e.cost = total_cost ? value_from_json(*total_cost) : value(object, "costUSD");
  // The two costs part when "totalCost" is null: {"totalCost": null, "costUSD": 0.5} gives a null
  // cost but 0.5 to apportion. A "totalCost" of another type, such as text, gives nothing to
  // apportion, and "costUSD" is not tried.
  e.cost_to_apportion =
      total_cost && !total_cost->is_null() ? number(total_cost) : number(find(object, "costUSD"));
  e.messages = value(object, "messages");
  e.model_names = model_names_of(object);
  if (const util::Json* items = find(object, "modelBreakdowns"); items && items->is_array()) {
    for (const util::Json& item : *items) {
      // Items without a usable name are passed over, so the breakdowns' costs can add up to less
      // than the entry's.
      if (!item.is_object() || !non_empty_text(find(item, "modelName"))) continue;
      e.breakdowns.push_back({item["modelName"].get<std::string>(), number(find(item, "cost")),
                              parse_reported_counts(item)});
    }
  }
  e.counts = parse_reported_counts(object);
  return e;
}

}  // namespace tavrolin::records
