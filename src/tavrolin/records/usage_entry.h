// The usage entry: one conversation's lifetime usage as a usage tool reports it.
//
// An entry is a JSON object in the usage tool's own field names ("sessionId",
// "firstActivity", "lastActivity", "projectPath", "inputTokens",
// "outputTokens", "cacheReadTokens", "cacheCreationTokens", "totalTokens",
// "totalCost", "costUSD", "modelsUsed", "models", "modelBreakdowns",
// "messages"). Every source of usage (ccusage, the grouped aiusage records, the
// Copilot session reader) produces this shape, so one matching procedure
// serves them all. Consumers read fields by name and treat an absent field like
// a null one; a field of an unexpected type is not repaired here.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavrolin/util/json.h"

namespace tavrolin::usage {

using UsageEntry = util::Json;
using UsageEntries = std::vector<UsageEntry>;

// A usage tool run failed: the child could not start, timed out, exited with
// a non-zero code, or printed output that is not JSON. Carries one message;
// callers decide what the failure means and never show the message.
class EnrichmentRunError : public std::runtime_error {
 public:
  explicit EnrichmentRunError(const std::string& message) : std::runtime_error(message) {}
};

// The entry's identity: the text form of "sessionId" when it is present and
// not empty (not 0, not "", not false), else nothing. Strings are returned as
// they are; integers in decimal; other scalars in their JSON text form; arrays
// and objects count as no id. Never throws.
std::optional<std::string> entry_id(const UsageEntry& entry);

}  // namespace tavrolin::usage
