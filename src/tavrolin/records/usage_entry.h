// The usage entry: one conversation's lifetime usage as a usage tool reports it.
//
// Every source of usage (ccusage, the grouped aiusage records, the Copilot
// session reader) yields this record, so one matching procedure serves them
// all. It is parsed once where the source's output enters, from an object in
// the tools' own field names ("sessionId", "firstActivity", "lastActivity",
// "projectPath", "inputTokens", "outputTokens", "cacheReadTokens",
// "cacheCreationTokens", "totalTokens", "totalCost", "costUSD", "modelsUsed",
// "models", "modelBreakdowns", "messages"); a field that is absent reads like
// a null one, except "totalCost", whose presence (even as null) hides
// "costUSD".
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavrolin/records/values.h"
#include "tavrolin/util/json.h"

namespace tavrolin::records {

// Token counts in their numeric form, as weights read them: an entry's own,
// or one model breakdown item's.
struct ReportedCounts {
  TokenFigures<std::optional<double>> tokens;
  // The names that choose the price row: the text "modelName", else the text
  // items of a "modelsUsed" array, else the text "modelName" of each item of a
  // "modelBreakdowns" array.
  std::vector<std::string> price_names;

  friend bool operator==(const ReportedCounts&, const ReportedCounts&) = default;
};

// One "modelBreakdowns" item that is an object with a non-empty text "modelName".
struct ModelBreakdown {
  std::string model_name;
  std::optional<double> cost;  // a numeric "cost", else nothing
  ReportedCounts counts;

  friend bool operator==(const ModelBreakdown&, const ModelBreakdown&) = default;
};

struct UsageEntry {
  // The text form of "sessionId" when present and not empty (not 0, not "",
  // not false): strings as they are, integers in decimal, other scalars in
  // their JSON text form; arrays and objects count as no id.
  std::optional<std::string> id;
  std::optional<std::string> first_activity;  // text fields; nothing for another type
  std::optional<std::string> last_activity;
  std::optional<std::string> project_path;
  // The figures as the tool gave them (null when absent), in the form a
  // session-row column keeps them.
  TokenFigures<Value> tokens;
  Value cost;                              // "totalCost" when present, else "costUSD"
  std::optional<double> cost_to_apportion;  // numeric "totalCost" when not null, else numeric "costUSD"
  Value messages;
  // Copilot's premium requests (its billing unit, a real number such as
  // 0.33); only the Copilot session reader gives them.
  std::optional<double> premium_requests;
  // The conversation's model names: the text items of "modelsUsed" when it is
  // present (none when it is not an array), else the keys of a "models"
  // object, else the model names of "modelBreakdowns".
  std::vector<std::string> model_names;
  std::vector<ModelBreakdown> breakdowns;
  ReportedCounts counts;

  friend bool operator==(const UsageEntry&, const UsageEntry&) = default;
};

using UsageEntries = std::vector<UsageEntry>;

// A usage tool run failed: the child could not start, timed out, exited with
// a non-zero code, or printed output that is not JSON. Carries one message;
// callers decide what the failure means and never show the message.
class EnrichmentRunError : public std::runtime_error {
 public:
  explicit EnrichmentRunError(const std::string& message) : std::runtime_error(message) {}
};

// An entry's identity from its "sessionId" value (see UsageEntry::id).
std::optional<std::string> parse_entry_id(const util::Json& session_id);

// The entry of one object of a tool's output; nothing for anything but an
// object. Never throws.
std::optional<UsageEntry> parse_usage_entry(const util::Json& object);

// The numeric counts of an object (an entry or a breakdown item); an object
// is required, anything else gives no counts.
ReportedCounts parse_reported_counts(const util::Json& object);

}  // namespace tavrolin::records
