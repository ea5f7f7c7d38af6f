// The normalized record every detector emits: one tool session starting or
// ending, with process and session metadata only (never prompt or response
// content; the command line is already redacted).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tavrolin/util/json.h"

namespace tavrolin::records {

class Row;  // a database row (tavrolin/store.h)

inline constexpr int EVENT_SCHEMA_VERSION = 1;

enum class EventType { SESSION_STARTED, SESSION_ENDED };

// "session_started" / "session_ended".
std::string_view to_string(EventType type);
// The kind of a text value; nothing for any other text.
std::optional<EventType> event_type_from_string(std::string_view text);

// A raw event log row that cannot be read back: an unknown event text or
// metadata that is not valid JSON.
class EventRowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The current UTC time, "YYYY-MM-DDTHH:MM:SS.ffffff+00:00" (no fraction when
// the microseconds are zero).
std::string utcnow_iso();

// A value record; build it with designated initializers:
//   Event{.tool = "Claude Code", .event = EventType::SESSION_STARTED, .metadata = meta}
// `timestamp` defaults to the time of construction.
struct Event {
  std::string tool;
  EventType event = EventType::SESSION_STARTED;
  std::string source = "cli";
  util::Json metadata = util::Json::object();  // text keys, JSON values
  std::string timestamp = utcnow_iso();
  int schema_version = EVENT_SCHEMA_VERSION;

  // Keys "timestamp", "source", "tool", "event", "metadata", "schema_version", in that order.
  util::OrderedJson to_dict() const;
  // JSON text of to_dict() with keys sorted at every level (", " and ": "
  // separators, non-ASCII as \u escapes).
  std::string to_json() const;
  // From a raw_events row (read by column name). Throws EventRowError for an
  // unknown event text or invalid metadata_json; missing or empty
  // metadata_json gives an empty map, a missing schema_version gives 1.
  static Event from_row(const Row& row);
};

// The metadata map as stored in raw_events.metadata_json: sorted keys, ", "
// and ": " separators, \u escapes for everything outside ASCII.
std::string metadata_json(const util::Json& metadata);

}  // namespace tavrolin::records
