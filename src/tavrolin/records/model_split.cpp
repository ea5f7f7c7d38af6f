#include "tavrolin/records/model_split.h"

#include <algorithm>

namespace tavrolin {

void add_split(ModelSplit& into, const ModelSplit& more) {
  for (const ModelPart& part : more) {
    auto it = std::find_if(into.begin(), into.end(), [&](const ModelPart& p) { return p.model == part.model; });
    if (it == into.end()) {
      into.push_back(part);
      continue;
    }
    it->tokens_input += part.tokens_input;
    it->tokens_output += part.tokens_output;
    it->tokens_cache_read += part.tokens_cache_read;
    it->tokens_cache_creation += part.tokens_cache_creation;
    it->tokens_total += part.tokens_total;
    if (part.cost_usd) it->cost_usd = it->cost_usd.value_or(0.0) + *part.cost_usd;
  }
}

}  // namespace tavrolin
