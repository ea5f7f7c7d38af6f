/*
 * Merges model splits by exact model name, searching the target in turn for each part.
 */
#include "tavrolin/records/model_split.h"

#include <algorithm>

namespace tavrolin::records {

void add_split(ModelSplit& into, const ModelSplit& more) {
  for (const ModelPart& part : more) {
    auto it = std::find_if(into.begin(), into.end(), [&](const ModelPart& p) { return p.model == part.model; });
    if (it == into.end()) {
      into.push_back(part);
      continue;
    }
    it->tokens += part.tokens;
    // The cost stays null only while neither side knows one: null plus 0.5 gives 0.5.
    if (part.cost_usd) it->cost_usd = it->cost_usd.value_or(0.0) + *part.cost_usd;
  }
}

}  // namespace tavrolin::records
