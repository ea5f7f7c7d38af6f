// The open session rows of a day with the little that is known from their
// first tick (tool, start, folder, terminal), before any usage figure exists:
// what lets the page show a run as "running" at once. The day document's rows
// and counts are not touched by it.
#pragma once

#include <string>

#include "tavrolin/util/json.h"

namespace tavrolin::records {
class Store;
}

namespace tavrolin::reporting {

// {"date": date, "sessions": [{id, tool, started_at, repo, terminal}, ...]}:
// the day's open rows that are not noise, oldest first, `tool` and `terminal`
// named as the day document names them. Store failures propagate.
util::OrderedJson running_sessions(records::Store& store, const std::string& date);

// The same as JSON text for the route, one Store on `db_path` for this call.
std::string running_sessions_json(const std::string& db_path, const std::string& date);

}  // namespace tavrolin::reporting
