/*
 * Checks an event's default values, its two written forms and its reading back from a database
 * row. `to_dict` keeps the fields in a fixed order while `to_json` sorts keys at each level, and
 * `from_row` rebuilds an event from named columns or throws `EventRowError`. The cases share no
 * state.
 */
#include "tavrolin/records/events.h"

#include <gtest/gtest.h>

#include "tavrolin/records/store.h"
#include "tavrolin/util/time.h"

namespace tavrolin::records {
namespace {

TEST(Event, DefaultsAndCurrentUtcTimestamp) {
  // The clock is read on both sides of the construction, so the default timestamp must fall
  // between the two. This needs the text to keep microseconds: cut to whole seconds, it could land
  // before the first reading.
  const auto before = util::now_micros();
  const Event e{.tool = "Claude Code", .event = EventType::SESSION_STARTED};
  const auto after = util::now_micros();
  EXPECT_EQ(e.source, "cli");
  EXPECT_TRUE(e.metadata.is_object() && e.metadata.empty());
  EXPECT_EQ(e.schema_version, 1);
  const auto t = util::parse_iso(e.timestamp);
  ASSERT_TRUE(t.has_value()) << e.timestamp;
  EXPECT_GE(*t, before);
  EXPECT_LE(*t, after);
  EXPECT_NE(e.timestamp.find("+00:00"), std::string::npos);
  EXPECT_EQ(to_string(EventType::SESSION_ENDED), "session_ended");
  EXPECT_EQ(event_type_from_string("session_started"), EventType::SESSION_STARTED);
  // Names are matched with case, and an unknown one gives an empty result rather than an
  // exception.
  EXPECT_FALSE(event_type_from_string("Session_Started").has_value());
}

TEST(Event, DictKeepsFieldOrderAndJsonSortsEveryLevel) {
  Event e{.tool = "Codex CLI", .event = EventType::SESSION_ENDED, .source = "cli",
          .timestamp = "2026-08-10T10:00:00+00:00"};
  // Keys are added out of alphabetical order, here and in the nested object, so that sorting shows
  // in the JSON text.
  e.metadata["tier"] = "plus";
  e.metadata["pid"] = 42;
  e.metadata["command"] = "codex \xC3\xA9";
  e.metadata["nested"] = util::Json::object({{"b", 1}, {"a", 2}});
  const auto dict = e.to_dict();
  std::vector<std::string> keys;
  for (auto it = dict.begin(); it != dict.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "source", "tool", "event", "metadata", "schema_version"}));
  EXPECT_EQ(dict["event"], "session_ended");
  EXPECT_EQ(e.to_json(),
            "{\"event\": \"session_ended\", \"metadata\": {\"command\": \"codex \\u00e9\", \"nested\": "
            "{\"a\": 2, \"b\": 1}, \"pid\": 42, \"tier\": \"plus\"}, \"schema_version\": 1, \"source\": "
            "\"cli\", \"timestamp\": \"2026-08-10T10:00:00+00:00\", \"tool\": \"Codex CLI\"}");
}

TEST(Event, FromRowReadsBackAndRefusesWhatItCannotRead) {
  // The `id` column has no counterpart in the checks below and must not disturb the reading. The
  // version 3 differs from the default 1, which proves it is taken from the row.
  const Row row({{"id", std::int64_t{1}},
                 {"timestamp", std::string("2026-08-10T10:00:00.500000+00:00")},
                 {"source", std::string("desktop")},
                 {"tool", std::string("Codex Desktop")},
                 {"event", std::string("session_started")},
                 {"metadata_json", std::string("{\"pid\": 7, \"repo\": null}")},
                 {"schema_version", std::int64_t{3}}});
  const Event e = Event::from_row(row);
  EXPECT_EQ(e.tool, "Codex Desktop");
  EXPECT_EQ(e.source, "desktop");
  EXPECT_EQ(e.event, EventType::SESSION_STARTED);
  EXPECT_EQ(e.timestamp, "2026-08-10T10:00:00.500000+00:00");
  EXPECT_EQ(e.metadata["pid"], 7);
  EXPECT_TRUE(e.metadata["repo"].is_null());
  EXPECT_EQ(e.schema_version, 3);

  // Empty metadata and no schema_version column: an empty map and version 1.
  const Row bare({{"timestamp", std::string("t")}, {"source", std::string("cli")}, {"tool", std::string("Aider")},
                  {"event", std::string("session_ended")}, {"metadata_json", std::string("")}});
  // The timestamp "t" is no date, yet the row is read: the text is not checked at this point.
  const Event b = Event::from_row(bare);
  EXPECT_TRUE(b.metadata.is_object() && b.metadata.empty());
  EXPECT_EQ(b.schema_version, 1);

  // Both bad rows are copies of the readable one with a single column changed, so the exception
  // can be put down to that column.
  Row unknown = bare;
  unknown.set("event", std::string("session_paused"));
  EXPECT_THROW(Event::from_row(unknown), EventRowError);
  Row broken = bare;
  // Cut-off JSON is refused, whereas the empty text above counts as no metadata.
  broken.set("metadata_json", std::string("{\"pid\": "));
  EXPECT_THROW(Event::from_row(broken), EventRowError);
}

}  // namespace
}  // namespace tavrolin::records
