// An environment of only the given variables, for parts that read it through an EnvLookup.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "tavrolin/records/config.h"

namespace tavrolin::test {

inline EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace tavrolin::test
