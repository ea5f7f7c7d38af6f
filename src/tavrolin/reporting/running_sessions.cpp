/*
 * Turns a day's session rows into a small JSON document of those still open. The text form opens
 * an existing store for the call, builds the document from it and dumps it as ASCII.
 */
#include "tavrolin/reporting/running_sessions.h"

#include "tavrolin/detection/terminal.h"
#include "tavrolin/records/store.h"
#include "tavrolin/reporting/reporting.h"

namespace tavrolin::reporting {

using util::Json;
using util::OrderedJson;

namespace {

OrderedJson or_null(const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }

}  // namespace

OrderedJson running_sessions(Store& store, const std::string& date) {
  OrderedJson rows = OrderedJson::array();
  for (const SessionRow& r : get_sessions_for_date(store, date).rows) {
    // Rows without an id are dropped here, which is what makes the unchecked *r.id below valid.
    if (!r.is_open() || !r.id) continue;
    // Named as a report row names them, so the page can join the two.
    const auto& terminal = r.terminal;
    const std::string raw_terminal = terminal && !terminal->empty() ? *terminal : std::string("unknown");
    const auto& source = r.source;
    // Either the recorded source or the terminal's name can mark a desktop session; a missing or
    // empty terminal is tested as "unknown".
    const bool desktop = source == "desktop" || is_desktop(raw_terminal);
    OrderedJson o = OrderedJson::object();
    o["id"] = *r.id;
    o["tool"] = surface_tool_name(r.tool.value_or(""), desktop);
    o["started_at"] = or_null(r.started_at);
    o["repo"] = or_null(r.repo);
    // A "browser" source wins over the desktop test, and the raw terminal name is left for the
    // rest.
    o["terminal"] = source == "browser" ? "browser" : desktop ? "desktop" : raw_terminal;
    rows.push_back(std::move(o));
  }
  OrderedJson doc = OrderedJson::object();
  doc["date"] = date;
  doc["sessions"] = std::move(rows);
  return doc;
}

std::string running_sessions_json(const std::string& db_path, const std::string& date) {
  Store store(db_path, StoreOpen::Existing);
  return util::dump_ascii(running_sessions(store, date));
}

}  // namespace tavrolin::reporting
