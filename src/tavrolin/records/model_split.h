// A row's figures split by model: what each model of a session (or of a
// conversation's day) used and cost, where the usage tool prices each model
// on its own. The parts of a split add up to the row's cost; tokens of
// replies that name no model belong to no part.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavrolin/records/values.h"

namespace tavrolin::records {

struct ModelPart {
  std::string model;  // as the tool names it
  TokenFigures<std::int64_t> tokens;
  std::optional<double> cost_usd;

  friend bool operator==(const ModelPart&, const ModelPart&) = default;
};

// In the order the tool lists its models; empty when there is no split.
using ModelSplit = std::vector<ModelPart>;

// `into` with `more` added model by model (a model new to `into` goes last).
void add_split(ModelSplit& into, const ModelSplit& more);

}  // namespace tavrolin::records
