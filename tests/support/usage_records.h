// Normalized usage records in their JSON form for tests: the object of
// session-row column names the record writes (repo and messages only when
// present), and the way back for records a test writes by hand.
#pragma once

#include "tavrolin/figures/normalize.h"
#include "tavrolin/reporting/live_usage.h"
#include "tavrolin/util/json.h"

namespace tavrolin::test {

inline util::Json record_json(const figures::NormalizedUsage& record) {
  util::Json out = util::Json::object();
  for (const auto& [name, value] : record.columns()) out[name] = records::value_to_json(value);
  return out;
}

inline util::Json record_json(const std::optional<figures::NormalizedUsage>& record) {
  return record ? record_json(*record) : util::Json();
}

// A day conversation with its first_activity, last_activity and originator (null when absent).
inline util::Json record_json(const reporting::DayConversation& c) {
  util::Json out = record_json(c.usage);
  auto text = [](const std::optional<std::string>& t) { return t ? util::Json(*t) : util::Json(); };
  out["first_activity"] = text(c.first_activity);
  out["last_activity"] = text(c.last_activity);
  out["originator"] = text(c.originator);
  return out;
}

inline figures::NormalizedUsage usage_record(const util::Json& j) {
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto value = [&](const char* key) {
    auto it = j.find(key);
    return it == j.end() ? records::null_value() : records::value_from_json(*it);
  };
  figures::NormalizedUsage r;
  r.conversation_id = text("enrichment_external_id");
  r.tokens.each([&](const records::TokenFigureNames& n, records::Value& v) { v = value(std::string(n.column).c_str()); });
  r.cost_usd = value("cost_usd");
  r.models = text("models");
  r.repo = text("repo");
  if (records::Value m = value("messages"); !records::is_null(m)) r.messages = m;
  return r;
}

inline reporting::DayConversation day_conversation(const util::Json& j) {
  reporting::DayConversation c;
  c.usage = usage_record(j);
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  c.first_activity = text("first_activity");
  c.last_activity = text("last_activity");
  c.originator = text("originator");
  return c;
}

}  // namespace tavrolin::test
