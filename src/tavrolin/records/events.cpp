/*
 * Converts session events to JSON and rebuilds them from database rows. to_json builds on to_dict,
 * whose fixed key order is given up for sorted keys. from_row is strict about the event text and
 * the metadata, where it throws, and fills in defaults for other missing columns.
 */
#include "tavrolin/records/events.h"

#include "tavrolin/records/store.h"
#include "tavrolin/util/time.h"

namespace tavrolin::records {

std::string_view to_string(EventType type) {
  // Every value but SESSION_ENDED gives "session_started", so a new kind needs a branch here and
  // in event_type_from_string.
  return type == EventType::SESSION_ENDED ? "session_ended" : "session_started";
}

std::optional<EventType> event_type_from_string(std::string_view text) {
  if (text == "session_started") return EventType::SESSION_STARTED;
  if (text == "session_ended") return EventType::SESSION_ENDED;
  return std::nullopt;
}

std::string utcnow_iso() { return util::format_utc_iso(util::now_micros()); }

util::OrderedJson Event::to_dict() const {
  util::OrderedJson d = util::OrderedJson::object();
  d["timestamp"] = timestamp;
  d["source"] = source;
  d["tool"] = tool;
  d["event"] = std::string(to_string(event));
  // Metadata that is not an object is written as {}. metadata_json does the same, which keeps its
  // text acceptable to from_row.
  d["metadata"] = util::OrderedJson(metadata.is_object() ? metadata : util::Json::object());
  d["schema_version"] = schema_version;
  return d;
}

std::string Event::to_json() const {
  // util::Json keeps keys sorted, so converting the dict sorts every level.
  return util::dump_sorted(util::Json(to_dict()));
}

std::string metadata_json(const util::Json& metadata) {
  return util::dump_sorted(metadata.is_object() ? metadata : util::Json::object());
}

Event Event::from_row(const Row& row) {
  Event e;
  e.tool = row.get_text("tool").value_or("");
  e.source = row.get_text("source").value_or("");
  // A new Event starts with the current time; a row without a timestamp gets an empty text
  // instead, so it does not pass for a fresh event.
  e.timestamp = row.get_text("timestamp").value_or("");
  const std::string kind = row.get_text("event").value_or("");
  const auto type = event_type_from_string(kind);
  if (!type) throw EventRowError("unknown event type: " + kind);
  e.event = *type;
  const auto meta = row.get_text("metadata_json");
  if (meta && !meta->empty()) {
    auto parsed = util::parse_json(*meta);
    if (!parsed) throw EventRowError("metadata_json is not valid JSON");
    if (!parsed->is_object()) throw EventRowError("metadata_json is not a JSON object");
    e.metadata = std::move(*parsed);
  } else {
    e.metadata = util::Json::object();
  }
  const auto version = row.get_int("schema_version");
  e.schema_version = version ? static_cast<int>(*version) : EVENT_SCHEMA_VERSION;
  return e;
}

}  // namespace tavrolin::records
